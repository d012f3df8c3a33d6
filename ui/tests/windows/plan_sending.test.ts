// Sending a plan-like final answer to the presentation window: clear, then the slides in order,
// only from the window that writes the turn; a failure stops the sending and is logged.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { currentSessionId, resetTurnState } from '$lib/stores';
import { initEventListeners, removeEventListeners, resetWiringState } from '$lib/stores/wiring';
import { beginOwnedTurn, resetWriter } from '$lib/stores/writer';
import { buildPlanSlides } from '../../src/windows/plan_slides';
import { detectPlanSlides, installPlanSlides } from '../../src/windows/plan_sending';

const PLAN = [
  '# Umstellung',
  'Der Plan hat drei Teile, jeder mit eigenem Ziel und Ergebnis.',
  '## Analyse',
  'Zuerst lesen wir den bestehenden Code und notieren die Schnittstellen.',
  '## Umbau',
  '```ts',
  'export const neu = true;',
  '```',
  '## Prüfung',
  'Am Ende laufen alle Tests, danach die Abnahme durch das Team.',
].join('\n');

let shell: FakeVelmora;
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
const order = () => shell.calls.filter((c) => c.name.startsWith('presentation_')).map((c) => c.name);

beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  shell.reply('presentation_clear', null).reply('presentation_send_slide', null);
});

afterEach(() => {
  delete window.__VELMORA__;
});

describe('detectPlanSlides', () => {
  it('clears, then sends every slide in order, and says how many', async () => {
    expect(await detectPlanSlides(PLAN)).toBe(true);
    const slides = buildPlanSlides(PLAN);
    expect(slides).toHaveLength(4);
    expect(order()).toEqual(['presentation_clear', ...slides.map(() => 'presentation_send_slide')]);
    expect(shell.callsOf('presentation_send_slide')).toEqual(slides.map((slide) => ({ slide })));
    expect(log).toHaveBeenCalledWith('📊 Plan erkannt → 4 Slides ans Präsentationsfenster gesendet');
  });

  it('an answer that is no plan sends nothing', async () => {
    expect(await detectPlanSlides('Kurze Antwort ohne Plan.')).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it('a failing slide stops the sending; the slides before it stay sent', async () => {
    let n = 0;
    shell.reply('presentation_send_slide', () => {
      if (++n === 2) throw new Error('Fenster weg');
      return null;
    });
    expect(await detectPlanSlides(PLAN)).toBe(false);
    expect(shell.callsOf('presentation_send_slide')).toHaveLength(2);
    expect(warn).toHaveBeenCalledWith('Präsentationsfenster konnte nicht erreicht werden:', 'Fenster weg');
  });
});

describe('plan slides after a saved answer', () => {
  let uninstall: () => void;
  beforeEach(async () => {
    shell.reply('load_monitor_events', []).reply('save_message', null).reply('set_claude_session_id', null);
    resetWiringState();
    resetTurnState();
    currentSessionId.set('s1');
    uninstall = installPlanSlides();
  });
  afterEach(() => {
    uninstall();
    removeEventListeners();
  });

  async function answer(text: string): Promise<void> {
    shell.fire('agent-started', { id: 'a1' });
    shell.fire('claude-text', { text });
    shell.fire('claude-result', { session_id: 'c1' });
    shell.fire('agent-stopped', { id: 'a1' });
    await new Promise((r) => setTimeout(r, 0));
  }

  it('the window that writes the turn sends the slides, after saving the answer', async () => {
    resetWriter(true);
    await initEventListeners();
    await answer(PLAN);
    expect(shell.calls.map((c) => c.name).filter((n) => n === 'save_message' || n === 'presentation_clear')).toEqual([
      'save_message',
      'presentation_clear',
    ]);
    expect(shell.callsOf('presentation_send_slide')).toHaveLength(4);
  });

  it.each([
    ['the main window while another window owns the turn', true, () => shell.fire('turn-writer', { windowId: 'w2', claimed: true })],
    ['the presentation window on an unclaimed turn', false, () => {}],
  ])('%s sends nothing', async (_, main, before) => {
    resetWriter(main);
    await initEventListeners();
    before();
    await answer(PLAN);
    expect(order()).toEqual([]);
  });

  it('the detached window that sent the message sends the slides', async () => {
    resetWriter(false);
    await initEventListeners();
    await beginOwnedTurn();
    await answer(PLAN);
    expect(order()[0]).toBe('presentation_clear');
    expect(shell.callsOf('presentation_send_slide')).toHaveLength(4);
  });
});
