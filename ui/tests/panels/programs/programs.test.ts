// The programs panel against the test double: the one action argument sent unchanged (null when
// empty) to every action, the result line and its 3 s life, screenshots replacing each other and
// reaching the chat input as a dropped image, the error banner, Xvfb fields locked while the display
// runs, and the editor bridge's polling that stops when its sub-tab is left.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { CommandOutput, DesktopAction } from '$lib/bridge';
import { currentInput } from '$lib/stores';
import ProgramsPanel from '../../../src/panels/programs/ProgramsPanel.svelte';
import ChatPanel from '../../../src/chat-panel/ChatPanel.svelte';
import { actionArgument, actionResultLine, editorPosition } from '../../../src/panels/programs/programs';
import { PANEL_LOADERS } from '../../../src/main-page/drawer';

const action = (id: string): DesktopAction => ({ id, name: `N-${id}`, icon: '⚡', category: 'K', description: `D-${id}` });
const output = (over: Partial<CommandOutput> = {}): CommandOutput => ({ success: true, stdout: '', stderr: '', exit_code: 0, ...over });

let shell: FakeVelmora;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = installFakeVelmora();
  shell
    .reply('xvfb_status', { running: false, display_num: 1, pid: null, resolution: '1920x1080x24' })
    .reply('playwright_info', { available: true, hint: 'Playwright-Steuerung läuft über MCP.' })
    .reply('dbus_list_actions', [action('notify'), action('konsole_cmd'), action('firefox_url')])
    .reply('dbus_run_action', output());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELMORA__;
});

const byTestId = (id: string) => screen.queryByTestId(id)?.textContent?.trim() ?? null;
const actionButton = (id: string) => document.querySelector(`[data-action="${id}"]`) as HTMLElement;
const subTab = (id: string) => document.querySelector(`[data-programs-tab="${id}"]`) as HTMLElement;

describe('action argument', () => {
  it.each([
    ['', null],
    ['https://example.org', 'https://example.org'],
    ['  ls -la /tmp  ', '  ls -la /tmp  '],
    [' ', ' '],
  ])('typed %j is sent as %j', (typed, sent) => {
    expect(actionArgument(typed)).toBe(sent);
  });

  it('the one field under the action table goes unchanged to every action, and null once emptied', async () => {
    render(ProgramsPanel);
    await vi.waitFor(() => expect(actionButton('firefox_url')).toBeTruthy());
    const field = screen.getByTestId('programs-argument') as HTMLInputElement;
    expect(field.closest('label')!.textContent).toContain('Argument (optional)');

    await fireEvent.input(field, { target: { value: 'echo "a b"' } });
    for (const id of ['notify', 'konsole_cmd', 'firefox_url']) await fireEvent.click(actionButton(id));
    await fireEvent.input(field, { target: { value: '' } });
    await fireEvent.click(actionButton('notify'));

    await vi.waitFor(() => expect(shell.callsOf('dbus_run_action')).toHaveLength(4));
    expect(shell.callsOf('dbus_run_action')).toEqual([
      { actionId: 'notify', arg: 'echo "a b"' },
      { actionId: 'konsole_cmd', arg: 'echo "a b"' },
      { actionId: 'firefox_url', arg: 'echo "a b"' },
      { actionId: 'notify', arg: null },
    ]);
  });
});

describe('action results', () => {
  it.each([
    [{ reply: output() }, '✅ Erfolgreich'],
    [{ reply: output({ stdout: 'dolphin gestartet' }) }, '✅ dolphin gestartet'],
    [{ reply: output({ success: false, exit_code: 1 }) }, '❌ Fehler'],
    [{ reply: output({ success: false, stderr: 'kein Session', stdout: 'x' }) }, '❌ kein Session'],
    [{ error: 'URL-Argument fehlt' }, '❌ URL-Argument fehlt'],
  ])('%j shows %j', (outcome, line) => {
    expect(actionResultLine(outcome)).toBe(line);
  });

  it('an empty successful output reads "Erfolgreich" and is gone after 3 s; a refusal shows its text', async () => {
    vi.useFakeTimers();
    render(ProgramsPanel);
    await vi.waitFor(() => expect(actionButton('notify')).toBeTruthy());
    await fireEvent.click(actionButton('notify'));
    await vi.waitFor(() => expect(byTestId('programs-result')).toBe('✅ Erfolgreich'));
    await vi.advanceTimersByTimeAsync(3000);
    expect(byTestId('programs-result')).toBeNull();

    shell.fail('dbus_run_action', 'URL-Argument fehlt');
    await fireEvent.click(actionButton('firefox_url'));
    await vi.waitFor(() => expect(byTestId('programs-result')).toBe('❌ URL-Argument fehlt'));
  });
});

describe('screenshots', () => {
  it('a new capture replaces the preview; "An Claude senden" emits it and reports for 2 s; failures land in the banner', async () => {
    const shots = ['QUFB', 'QkJC'];
    shell.reply('capture_screenshot', () => shots.shift()!);
    render(ProgramsPanel);
    await fireEvent.click(screen.getByTestId('shot-region'));
    await vi.waitFor(() => expect(screen.getByTestId('shot-preview').getAttribute('src')).toBe('data:image/png;base64,QUFB'));
    await fireEvent.click(screen.getByTestId('shot-full'));
    await vi.waitFor(() => expect(screen.getByTestId('shot-preview').getAttribute('src')).toBe('data:image/png;base64,QkJC'));
    expect(screen.getAllByTestId('shot-preview')).toHaveLength(1);
    expect(shell.callsOf('capture_screenshot')).toEqual([{ region: true }, { region: false }]);

    await fireEvent.click(screen.getByText('💬 An Claude senden'));
    await vi.waitFor(() => expect(byTestId('programs-result')).toBe('✅ Screenshot an Chat gesendet'));
    expect(shell.callsOf('plugin:event|emit')).toContainEqual({ event: 'screenshot-to-chat', payload: { image: 'data:image/png;base64,QkJC' } });

    shell.fail('capture_screenshot', 'Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.');
    await fireEvent.click(screen.getByTestId('shot-full'));
    await vi.waitFor(() => expect(screen.getByTestId('programs-error').querySelector('pre')!.textContent).toContain('Kein Screenshot-Tool'));
    await fireEvent.click(screen.getByTitle('Schließen'));
    expect(screen.queryByTestId('programs-error')).toBeNull();
  });

  it('the window showing the chat puts the image into its input in the dropped-image form and sends nothing', async () => {
    currentInput.set('');
    render(ChatPanel);
    await vi.waitFor(() => expect(shell.listenerCount('screenshot-to-chat')).toBe(1));
    shell.fire('screenshot-to-chat', { image: 'data:image/png;base64,YWFhYQ==' });
    await vi.waitFor(() =>
      expect(get(currentInput)).toBe(
        'Ich habe dir Datei in den Chat gezogen. Analysiere bitte:\n\n' +
          '📎 **screenshot.png** (4 B, image/png)\n\n![screenshot.png](data:image/png;base64,YWFhYQ==)',
      ),
    );
    shell.fire('screenshot-to-chat', { image: 'not a data url' });
    expect(shell.calls.map((c) => c.name)).not.toContain('send_message');
    cleanup();
    expect(shell.listenerCount('screenshot-to-chat')).toBe(0);
  });
});

describe('D-Bus, Playwright and Xvfb', () => {
  it('lists the session bus names, and a failed listing empties the list into the banner', async () => {
    shell.reply('dbus_list_services', ['org.a', 'org.b']);
    render(ProgramsPanel);
    await fireEvent.click(subTab('dbus'));
    expect(screen.getByText('Noch keine Services geladen.')).toBeTruthy();
    await fireEvent.click(screen.getByText('Services laden'));
    await vi.waitFor(() => expect(byTestId('dbus-services')).toContain('org.b'));
    expect(shell.callsOf('dbus_list_services')).toEqual([{ session: true }]);
    shell.fail('dbus_list_services', 'Failed to connect to socket');
    await fireEvent.click(screen.getByText('Services laden'));
    await vi.waitFor(() => expect(screen.getByText('Noch keine Services geladen.')).toBeTruthy());
    expect(screen.getByTestId('programs-error').textContent).toContain('Failed to connect to socket');

    await fireEvent.click(subTab('playwright'));
    expect(byTestId('playwright-status')).toBe('Status: ✅ MCP-Server konfiguriert');
  });

  it('starts with the typed fields, locks them while running, and stopping drops the screenshot', async () => {
    shell
      .reply('xvfb_start', (a) => ({ running: true, display_num: a.displayNum!, pid: 4242, resolution: a.resolution! }))
      .reply('xvfb_screenshot', 'UE5H')
      .reply('xvfb_stop', { running: false, display_num: 99, pid: null, resolution: '1280x720x24' });
    render(ProgramsPanel);
    await fireEvent.click(subTab('xvfb'));
    expect(byTestId('xvfb-state')).toBe('⚠️ Nicht aktiv');
    const display = screen.getByTestId('xvfb-display') as HTMLInputElement;
    const size = screen.getByTestId('xvfb-resolution') as HTMLInputElement;
    await fireEvent.input(display, { target: { value: '99' } });
    await fireEvent.input(size, { target: { value: '1280x720x24' } });
    await fireEvent.click(screen.getByText('Start'));
    await vi.waitFor(() => expect(byTestId('xvfb-state')).toBe('✅ Läuft auf :99 (PID 4242)'));
    expect(shell.callsOf('xvfb_start')).toEqual([{ displayNum: 99, resolution: '1280x720x24' }]);
    expect(display.disabled && size.disabled).toBe(true);

    await fireEvent.click(screen.getByText('📸 Screenshot'));
    await vi.waitFor(() => expect(screen.getByTestId('xvfb-shot')).toBeTruthy());
    expect(shell.callsOf('xvfb_screenshot')).toEqual([{ displayNum: 99 }]);
    await fireEvent.click(screen.getByText('Stopp'));
    await vi.waitFor(() => expect(byTestId('xvfb-state')).toBe('⚠️ Nicht aktiv'));
    expect(screen.queryByTestId('xvfb-shot')).toBeNull();
    expect(display.disabled).toBe(false);
  });

  it('an empty screenshot is said in the error banner, not shown as a broken image', async () => {
    shell
      .reply('xvfb_start', { running: true, display_num: 1, pid: 7, resolution: '1920x1080x24' })
      .reply('xvfb_screenshot', '');
    render(ProgramsPanel);
    await fireEvent.click(subTab('xvfb'));
    await fireEvent.click(screen.getByText('Start'));
    await fireEvent.click(await screen.findByText('📸 Screenshot'));
    await vi.waitFor(() => expect(document.body.textContent).toContain('Der Screenshot des virtuellen Displays ist leer'));
    expect(screen.queryByTestId('xvfb-shot')).toBeNull();
  });
});

describe('editor bridge', () => {
  it.each([
    [{ openFile: 'src/a.ts', cursorLine: 12 }, { file: 'src/a.ts', line: 12 }],
    [{ openFile: 'b.rs' }, { file: 'b.rs', line: null }],
    [null, { file: null, line: null }],
  ])('getStatus reply %j is read as %j', (reply, where) => {
    expect(editorPosition(reply)).toEqual(where);
  });

  it('connect polls getStatus every 2 s; leaving the sub-tab stops it; a failed connect becomes last_error', async () => {
    vi.useFakeTimers();
    let backend = { connected: false, port: 7890, last_error: null as string | null };
    shell
      .reply('ide_status', () => backend)
      .reply('ide_connect', (a) => (backend = { connected: true, port: a.port!, last_error: null }))
      .reply('ide_call', { openFile: '/w/main.ts', cursorLine: 7 });
    render(ProgramsPanel);
    await fireEvent.click(subTab('ide'));
    await vi.waitFor(() => expect(shell.callsOf('ide_status')).toHaveLength(1));
    await fireEvent.click(screen.getByText('Verbinden'));
    await vi.waitFor(() => expect(byTestId('ide-file')).toMatch(/Aktive Datei:\s*\/w\/main.ts\s*Zeile: 7/));
    expect(byTestId('ide-state')).toBe('✅ Verbunden auf Port 7890');
    expect((screen.getByTestId('ide-port') as HTMLInputElement).disabled).toBe(true);
    const polls = () => shell.callsOf('ide_call').length;
    const before = polls();
    await vi.advanceTimersByTimeAsync(4000);
    expect(polls()).toBe(before + 2);
    expect(shell.callsOf('ide_call').every((a) => a.command === 'getStatus')).toBe(true);

    // The extension goes away: the connector knows, and the tab shows it on the next poll.
    backend = { connected: false, port: 7890, last_error: null };
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() => expect(byTestId('ide-state')).toBe('⚠️ Nicht verbunden'));
    expect(byTestId('ide-file')).toBeNull();
    const afterGone = polls();
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls()).toBe(afterGone);
    backend = { connected: true, port: 7890, last_error: null };
    await fireEvent.click(screen.getByText('Verbinden'));
    await vi.waitFor(() => expect(byTestId('ide-state')).toBe('✅ Verbunden auf Port 7890'));

    await fireEvent.click(subTab('actions'));
    const left = polls();
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls()).toBe(left);

    backend = { connected: false, port: 7890, last_error: null };
    shell.fail('ide_connect', 'poisoned lock: another task failed inside');
    await fireEvent.click(subTab('ide'));
    await vi.waitFor(() => expect(screen.getByText('Verbinden')).toBeTruthy());
    await fireEvent.click(screen.getByText('Verbinden'));
    await vi.waitFor(() => expect(byTestId('ide-last-error')).toBe('poisoned lock: another task failed inside'));
    expect(errors).toHaveBeenCalledWith('IDE connect:', 'poisoned lock: another task failed inside');
  });
});

describe('editor bridge: each attempt shows its own outcome', () => {
  it.each([
    ['answers after a while', { connected: true, port: 34161, last_error: null }, '✅ Verbunden auf Port 34161', null],
    [
      'stays silent',
      { connected: false, port: 34161, last_error: 'Verbindung zu ws://127.0.0.1:34161 fehlgeschlagen: keine Antwort' },
      '⚠️ Nicht verbunden',
      'Verbindung zu ws://127.0.0.1:34161 fehlgeschlagen: keine Antwort',
    ],
  ])('a listener that %s', async (_what, outcome, line, error) => {
    const earlier = 'Verbindung zu ws://127.0.0.1:45677 fehlgeschlagen: Verbindung abgelehnt';
    let backend: typeof outcome = { connected: false, port: 45677, last_error: earlier };
    let answer: () => void = () => {};
    shell
      .reply('ide_status', () => backend)
      .reply('ide_connect', () => new Promise<typeof outcome>((resolve) => (answer = () => resolve((backend = outcome)))))
      .reply('ide_call', { openFile: '/w/a.ts', cursorLine: 3 });
    render(ProgramsPanel);
    await fireEvent.click(subTab('ide'));
    await vi.waitFor(() => expect(byTestId('ide-last-error')).toBe(earlier));
    const port = screen.getByTestId('ide-port') as HTMLInputElement;
    await fireEvent.input(port, { target: { value: '34161' } });
    await fireEvent.click(screen.getByText('Verbinden'));

    // While the attempt runs the tab says so; the earlier attempt's error is gone.
    await vi.waitFor(() => expect(byTestId('ide-state')).toBe('Verbinde …'));
    expect(byTestId('ide-last-error')).toBeNull();
    expect((screen.getByText('Verbinden') as HTMLButtonElement).disabled).toBe(true);
    expect(shell.callsOf('ide_connect')).toEqual([{ port: 34161 }]);

    answer();
    await vi.waitFor(() => expect(byTestId('ide-state')).toBe(line));
    expect(byTestId('ide-last-error')).toBe(error);
    if (outcome.connected) {
      // Connected: the editor's status is fetched, and polling runs.
      await vi.waitFor(() => expect(byTestId('ide-file')).toMatch(/Aktive Datei:\s*\/w\/a.ts\s*Zeile: 3/));
    } else {
      expect(shell.callsOf('ide_call')).toHaveLength(0);
    }
  });
});

it('the drawer loads the programs panel for its tab', async () => {
  expect((await PANEL_LOADERS.programs()).default).toBe(ProgramsPanel);
});

describe('programs panel: typed values checked and the running state shown', () => {
  it.each([[99999], [-5], [0], [1.5], [null]])('port %j is refused in German before anything is asked', async (typed) => {
    shell.reply('ide_status', { connected: false, port: 7890, last_error: null }).reply('ide_connect', { connected: true, port: 1, last_error: null });
    render(ProgramsPanel);
    await fireEvent.click(subTab('ide'));
    await vi.waitFor(() => expect(shell.callsOf('ide_status')).toHaveLength(1));
    const port = screen.getByTestId('ide-port') as HTMLInputElement;
    await fireEvent.input(port, { target: { value: typed === null ? '' : String(typed) } });
    await fireEvent.click(screen.getByText('Verbinden'));
    await vi.waitFor(() => expect(byTestId('ide-last-error')).toBe('Port muss eine ganze Zahl von 1 bis 65535 sein'));
    expect(shell.callsOf('ide_connect')).toHaveLength(0);
  });

  it('the Xvfb hint names the display that runs', async () => {
    shell.reply('xvfb_status', { running: true, display_num: 87, pid: 12, resolution: '1920x1080x24' });
    render(ProgramsPanel);
    await fireEvent.click(subTab('xvfb'));
    await vi.waitFor(() => expect(byTestId('xvfb-hint')).toBe('DISPLAY=:87 firefox'));
  });
});
