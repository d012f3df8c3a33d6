// The drawer and its dialogs as layers: opening takes focus, Tab stays inside the top layer,
// Escape closes only the top one (a dialog, never the drawer under it) and focus goes back to the
// control that opened it.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { installFakeVelmora, type FakeVelmora } from '$lib/bridge/fake';
import QuickActionPalette from '../../src/chat-panel/QuickActionPalette.svelte';
import Drawer from '../../src/main-page/Drawer.svelte';
import { SECTIONS } from '../../src/main-page/drawer';
import { openLayerCount } from '../../src/components/layers';

const LOAD = { timeout: 10_000 };
let onclose: Mock<() => void>;
let shell: FakeVelmora;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  onclose = vi.fn<() => void>();
  shell = installFakeVelmora()
    .reply('test_knowledge_connection', 'verbunden')
    .reply('get_knowledge_categories', [])
    .reply('get_recent_knowledge', [
      { id: 1, category: 'setup', title: 'Eintrag', content: 'Inhalt', tags: null, priority: 2, status: 'active', related_ids: null, source: null, created_at: '2026-12-01 10:00:00', updated_at: '2026-12-02 11:00:00' },
    ])
    .reply('list_sticky_context', [])
    .reply('get_full_context', '');
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
  document.body.innerHTML = '';
});

const memory = SECTIONS.find((s) => s.id === 'memory')!;
const escape = () => fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? window, { key: 'Tab', shiftKey });
const focusables = (root: Element) => [...root.querySelectorAll<HTMLElement>('button:not([disabled]), input, select, textarea')];

describe('dialogs over the drawer', () => {
  it.each([
    ['sticky-context form', 'context', () => screen.findByText('+ Eintrag hinzufügen', {}, LOAD), 'sticky-form', 'sticky-form-type'],
    ['knowledge save form', 'knowledge', () => screen.findByText('💡 Das merken', {}, LOAD), 'knowledge-form', 'knowledge-form-title'],
    ['knowledge detail', 'knowledge', () => screen.findByTestId('knowledge-result', {}, LOAD), 'knowledge-detail', null],
  ] as const)('%s: takes focus, holds Tab, Escape closes only it and focus returns', async (_, tabId, findOpener, dialogId, firstField) => {
    render(Drawer, { section: memory, tab: tabId, onselect: () => {}, onclose });
    const drawer = screen.getByTestId('drawer');
    expect(drawer.contains(document.activeElement)).toBe(true); // the drawer took focus
    const opener = await findOpener();
    opener.focus();
    await fireEvent.click(opener);
    const dialog = await screen.findByTestId(dialogId);
    expect(openLayerCount()).toBe(2);

    // Focus moved in: to the first field of a form, else to a control of the dialog.
    if (firstField) expect(document.activeElement).toBe(screen.getByTestId(firstField));
    else expect(dialog.contains(document.activeElement)).toBe(true);

    // Tab past the last control comes back to the first; Shift+Tab before the first goes to the last.
    const controls = focusables(dialog);
    controls.at(-1)!.focus();
    await tab();
    expect(document.activeElement).toBe(controls[0]);
    await tab(true);
    expect(document.activeElement).toBe(controls.at(-1));
    // Focus that strays behind the dialog is brought back.
    opener.focus();
    expect(dialog.contains(document.activeElement)).toBe(true);

    await escape();
    await waitFor(() => expect(screen.queryByTestId(dialogId)).toBeNull());
    expect(onclose).not.toHaveBeenCalled();
    expect(screen.getByTestId('drawer')).toBeTruthy();
    expect(document.activeElement).toBe(opener);

    // The next Escape is the drawer's.
    await escape();
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});

describe('the drawer', () => {
  it('takes focus from the rail, holds Tab and gives focus back when it goes', async () => {
    const rail = document.createElement('button');
    rail.textContent = 'Speicher';
    document.body.append(rail);
    rail.focus();
    const view = render(Drawer, { section: memory, tab: 'memory', onselect: () => {}, onclose });
    const drawer = screen.getByTestId('drawer');
    expect(drawer.contains(document.activeElement)).toBe(true);
    rail.focus(); // a click behind the backdrop
    expect(drawer.contains(document.activeElement)).toBe(true);
    const controls = focusables(drawer);
    controls.at(-1)!.focus();
    await tab();
    expect(document.activeElement).toBe(controls[0]);

    await escape();
    expect(onclose).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(openLayerCount()).toBe(0);
    expect(document.activeElement).toBe(rail);
  });
});

describe('focus after an overlay or a row goes away', () => {
  it('the palette: Escape on a row closes it and focus returns to the control that had it', async () => {
    const opener = document.createElement('button');
    opener.textContent = 'Im Drawer';
    document.body.append(opener);
    opener.focus();
    render(QuickActionPalette, { visible: true, onexecute: () => {} });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('quick-search')));
    const row = screen.getAllByTestId('quick-action')[1];
    row.focus();
    await fireEvent.keyDown(row, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('quick-search')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it('the sticky list: removing an entry by keyboard moves focus to the next entry, then the previous, then the add button', async () => {
    let rows: [string, string, number][] = [
      ['rule:a', 'eins', 2],
      ['rule:b', 'zwei', 2],
      ['rule:c', 'drei', 2],
    ];
    shell.reply('list_sticky_context', () => rows).reply('remove_sticky_context', ({ key }: { key: string }) => {
      rows = rows.filter(([k]) => k !== key);
      return null;
    });
    render(Drawer, { section: memory, tab: 'context', onselect: () => {}, onclose });
    const removeOf = (key: string) =>
      screen.getAllByTestId('sticky-row').find((r) => r.dataset.key === key)!.querySelector<HTMLElement>('.remove')!;
    await screen.findAllByTestId('sticky-row', {}, LOAD);
    for (const [gone, next] of [
      ['rule:a', 'rule:b'],
      ['rule:c', 'rule:b'],
    ]) {
      removeOf(gone).focus();
      await fireEvent.click(removeOf(gone)); // Enter or Space on a button
      await waitFor(() => expect(document.activeElement).toBe(removeOf(next)));
    }
    removeOf('rule:b').focus();
    await fireEvent.click(removeOf('rule:b'));
    await waitFor(() => expect(document.activeElement?.textContent).toBe('+ Eintrag hinzufügen'));
  });
});
