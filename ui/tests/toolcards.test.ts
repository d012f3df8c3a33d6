// Tool cards in the message view: the card by kind, and accepting or rejecting a file change.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import ToolCard from '../src/chat/ToolCard.svelte';
import DiffView from '../src/chat/DiffView.svelte';
import { PHASES, STEP_MS, indicatorState } from '../src/chat/running_indicator';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { pendingChanges, type UiToolCall } from '$lib/stores';

let shell: FakeVelmora;

const call = (over: Partial<UiToolCall>): UiToolCall => ({
  id: 't1', tool: 'Edit', input: {}, status: 'done', startedAt: new Date(), key: 'k', ...over,
});

beforeEach(() => {
  shell = installFakeVelmora();
  pendingChanges.set([]);
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('EditToolCard', () => {
  beforeEach(() => {
    pendingChanges.set([
      { toolId: 't1', tool: 'Edit', filePath: '/p/src/a.ts', contentBefore: 'alt\nbleibt', contentAfter: 'neu\nbleibt', timestamp: new Date() },
    ]);
  });

  it.each([
    ['accept_change', '✅ Behalten'],
    ['reject_change', '↩️ Zurueck'],
  ] as const)('%s with the tool id removes the pending change', async (command, label) => {
    shell.reply(command, null);
    render(ToolCard, { call: call({ input: { file_path: '/p/src/a.ts' } }) });
    expect(screen.getByTestId('diff-view').textContent).toContain('+1');
    await fireEvent.click(screen.getByText(label));
    await waitFor(() => expect(get(pendingChanges)).toEqual([]));
    expect(shell.callsOf(command)).toEqual([{ toolId: 't1' }]);
  });

  it('a failed reject is logged and the change keeps its buttons', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.fail('reject_change', 'Datei wiederherstellen fehlgeschlagen: weg');
    render(ToolCard, { call: call({}) });
    await fireEvent.click(screen.getByText('↩️ Zurueck'));
    await waitFor(() => expect(warn).toHaveBeenCalledWith('Reject failed:', 'Datei wiederherstellen fehlgeschlagen: weg'));
    expect(get(pendingChanges)).toHaveLength(1);
    expect(screen.getByText('✅ Behalten')).toBeTruthy();
  });

  it('a reject over later edits of the file waits for the yes in the card, then overwrites', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const why = '/p/src/a.ts wurde nach der Änderung weiter bearbeitet; Zurücksetzen verwirft, was die Datei jetzt enthält';
    shell.reply('reject_change', (args) => {
      if (!args.overwriteLaterEdits) throw new Error(`Bestätigung nötig: ${why}`);
      return null;
    });
    render(ToolCard, { call: call({ input: { file_path: '/p/src/a.ts' } }) });
    await fireEvent.click(screen.getByText('↩️ Zurueck'));
    const ask = await screen.findByTestId('confirm-reject');
    expect(ask.textContent).toContain(why);
    expect(get(pendingChanges)).toHaveLength(1);
    expect(shell.callsOf('reject_change')).toEqual([{ toolId: 't1' }]);

    await fireEvent.click(screen.getByText('Abbrechen'));
    expect(screen.queryByTestId('confirm-reject')).toBeNull();
    expect(get(pendingChanges)).toHaveLength(1);

    await fireEvent.click(screen.getByText('↩️ Zurueck'));
    await fireEvent.click(await screen.findByText('Trotzdem zurücksetzen'));
    await waitFor(() => expect(get(pendingChanges)).toEqual([]));
    expect(shell.callsOf('reject_change')).toEqual([{ toolId: 't1' }, { toolId: 't1' }, { toolId: 't1', overwriteLaterEdits: true }]);
  });

  it('without a pending change the call\'s own texts show as a plain diff', () => {
    pendingChanges.set([]);
    render(ToolCard, { call: call({ id: 'x', input: { file_path: '/q.ts', old_string: 'a', new_string: 'b' } }) });
    expect(screen.getByTestId('diff-view').textContent).toContain('-1');
    expect(screen.queryByText('✅ Behalten')).toBeNull();
  });
});

describe('DiffView', () => {
  it('a too large change shows the line counts and the new text, with accept and reject', async () => {
    const onReject = vi.fn();
    const big = Array.from({ length: 2500 }, (_, i) => `l${i}`).join('\n');
    render(DiffView, { oldText: big, newText: big + '\nneu', filename: 'package-lock.json', interactive: true, toolId: 't', onReject });
    expect(screen.getByText('2500 → 2501 Zeilen')).toBeTruthy();
    await fireEvent.click(screen.getByText('↩️ Zurueck'));
    expect(onReject).toHaveBeenCalledWith('t');
  });

  it('offers the toggle only above 20 lines and shows every line when asked', async () => {
    const text = (n: number, changed: number) => Array.from({ length: n }, (_, i) => (i === changed ? 'anders' : `z${i}`)).join('\n');
    const { unmount } = render(DiffView, { oldText: text(20, -1), newText: text(20, -1) });
    expect(screen.queryByText('Alles zeigen')).toBeNull();
    unmount();
    render(DiffView, { oldText: text(40, -1), newText: text(40, 30) });
    expect(document.querySelectorAll('.line')).toHaveLength(8);
    await fireEvent.click(screen.getByText('Alles zeigen'));
    expect(document.querySelectorAll('.line')).toHaveLength(41);
    expect(screen.getByText('Kompakt')).toBeTruthy();
  });
});

describe('ToolCard', () => {
  it('shows kind, subtitle and status; finished reads start folded and open on click', async () => {
    render(ToolCard, { call: call({ tool: 'Read', input: { file_path: '/a/b/c.ts', offset: 10, limit: 2 }, result: 'eins\nzwei' }) });
    expect(screen.getByRole('button', { expanded: false }).textContent).toMatch(/📖\s*Read\s*· b\/c\.ts:10-11/);
    expect(screen.getByTitle('erledigt')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { expanded: false }));
    expect(document.querySelector('.numbered')!.textContent).toBe('10│eins\n11│zwei\n');
  });

  it('running cards share one clock that steps their dots together and stops with the last card', () => {
    vi.useFakeTimers();
    try {
      const cards = Array.from({ length: 3 }, (_, i) => render(ToolCard, { call: call({ id: `r${i}`, tool: 'Grep', status: 'running' }) }));
      const dots = [...document.querySelectorAll<HTMLElement>('[aria-label="laeuft"]')];
      expect(dots).toHaveLength(3);
      // No dot runs an animation of its own: the lit dot is chosen by the shared phase.
      for (const d of dots) expect(getComputedStyle(d.querySelector('span')!).animationName || 'none').toBe('none');
      expect(indicatorState()).toEqual({ marked: 3, running: true });
      const before = dots[0].dataset.phase;
      vi.advanceTimersByTime(STEP_MS);
      expect(dots[0].dataset.phase).toBe(String((Number(before) + 1) % PHASES));
      expect(new Set(dots.map((d) => d.dataset.phase)).size).toBe(1);
      for (const c of cards) c.unmount();
      expect(indicatorState()).toEqual({ marked: 0, running: false });
    } finally {
      vi.useRealTimers();
    }
  });

  it('tool output is shown as text, never as HTML', () => {
    render(ToolCard, { call: call({ tool: 'Bash', status: 'error', input: { command: 'ls' }, result: '<img src=x onerror=alert(1)>' }) });
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
  });
});

describe('MarkdownContent', () => {
  it('streamed chunks end in the same HTML as a one-shot render of the final text', async () => {
    const { default: MarkdownContent } = await import('../src/chat/MarkdownContent.svelte');
    const { renderMarkdown } = await import('$lib/view/markdown');
    const chunks = ['# Kopf\n', 'Text **fe', 'tt**\n\n```ts\nconst a', ' = 1;\n```\n', 'Ende'];
    let text = chunks[0];
    const view = render(MarkdownContent, { content: text, streaming: true });
    for (const c of chunks.slice(1)) {
      text += c;
      await view.rerender({ content: text, streaming: true });
    }
    await view.rerender({ content: text, streaming: false });
    const html = document.querySelector('.markdown')!.innerHTML.replace(/<div class="code-block-header">.*?<\/div>/s, '');
    expect(html.replace(/ data-has-header=""/g, '').replace(/<!---->/g, '')).toBe(renderMarkdown(text));
  });
});

describe('MessageList', () => {
  it('shows the empty state, then marks the streaming message with cursor and phase', async () => {
    const { default: MessageList } = await import('../src/chat/MessageList.svelte');
    const { messages, processingPhase } = await import('$lib/stores');
    messages.set([]);
    const view = render(MessageList, { streamingId: null });
    expect(screen.getByText('✱ Claude Code')).toBeTruthy();

    processingPhase.set('tool-use');
    messages.set([
      { id: 'u', role: 'user', content: 'Frage', timestamp: new Date() },
      { id: 'a', role: 'assistant', content: '', timestamp: new Date(), toolCalls: [call({ tool: 'Grep', input: { pattern: 'x' }, status: 'running' })] },
    ]);
    await view.rerender({ streamingId: 'a' });
    const answer = document.querySelector('[data-id="a"]')!;
    expect(answer.textContent).toContain('· nutzt Tool …');
    expect(answer.querySelector('.faint')!.textContent).toBe('▍');
    expect(answer.querySelector('[aria-label="laeuft"]')).toBeTruthy();
    expect(document.querySelector('[data-id="u"]')!.textContent).not.toContain('nutzt Tool');
    messages.set([]);
  });
});
