// The monitor tab: type labels and filter choices, details, the two export formats and the panel
// (filter, selection, text-only details, downloads, copy and delete).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import {
  MONITOR_TYPE_ICONS,
  monitorAutoScroll,
  monitorEvents,
  monitorFilter,
  recordMonitorEvent,
  selectedMonitorEventId,
  type UiMonitorEvent,
} from '$lib/stores';
import MonitorPanel from '../../../src/panels/activity/MonitorPanel.svelte';
import { dateTime } from '$lib/view/format';
import { MONITOR_FILTERS, detailRows, jsonExport, rowWindow, textExport, typeLabel } from '../../../src/panels/activity/monitor';

const at = (ms: number) => new Date(2026, 0, 2, 3, 4, 5, ms);
const ev = (id: string, type: string, summary: string, over: Partial<UiMonitorEvent> = {}): UiMonitorEvent => ({
  id, type, summary, timestamp: at(67), details: {}, ...over,
});

let shell: FakeVelmora;

beforeEach(() => {
  shell = installFakeVelmora();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  monitorEvents.set([]);
  monitorFilter.set('all');
  monitorAutoScroll.set(true);
  selectedMonitorEventId.set(null);
});

describe('types and filter', () => {
  it('offers "all" and exactly the seven types, each with its icon and label', () => {
    expect(MONITOR_FILTERS.map((f) => f.value)).toEqual(['all', 'api', 'tool', 'agent', 'mcp', 'hook', 'error', 'debug']);
    expect(MONITOR_FILTERS.map((f) => f.label)).toEqual(['Alle', '🔵 API', '🟡 Tools', '🟠 Agents', '🟣 MCP', '🟢 Hooks', '🔴 Fehler', '⚪ Debug']);
    expect(MONITOR_FILTERS.slice(1).map((f) => typeLabel(f.value))).toEqual(['API', 'TOOL', 'AGENT', 'MCP', 'HOOK', 'ERROR', 'DEBUG']);
    for (const f of MONITOR_FILTERS.slice(1)) expect(f.label.startsWith(MONITOR_TYPE_ICONS[f.value])).toBe(true);
  });

  it('details rows show optional values only when set, the agent id cut to 8 characters', () => {
    expect(detailRows(ev('1', 'api', 's')).map((r) => r.label)).toEqual(['Zeit:', 'Summary:']);
    const rows = detailRows(ev('1', 'error', 's', { durationMs: 0, agentId: '0123456789abcdef', error: 'kaputt' }));
    expect(rows).toEqual([
      { label: 'Zeit:', value: '2.1.2026, 03:04:05' },
      { label: 'Summary:', value: 's' },
      { label: 'Dauer:', value: '0ms' },
      { label: 'Agent:', value: '01234567...' },
      { label: 'Fehler:', value: 'kaputt' },
    ]);
  });
});

describe('date and time', () => {
  it.each([new Date(2026, 0, 2, 3, 4, 5), new Date(2026, 11, 31, 23, 59, 59), new Date(2026, 9, 10, 0, 0, 0)])(
    '%s reads as the de-DE locale writes it',
    (date) => {
      expect(dateTime(date)).toBe(date.toLocaleString('de-DE'));
    },
  );
});

describe('exports', () => {
  const events = [
    ev('1', 'api', 'Anfrage', { durationMs: 1200, timestamp: at(7) }),
    ev('2', 'error', 'zwei\nZeilen'),
    ev('3', 'hook', ''),
  ];

  it('text log: four header lines, an empty line, one line per event without trailing blanks', () => {
    const text = textExport(events, new Date(2026, 4, 6, 7, 8, 9));
    expect(text.split('\n')).toEqual([
      'Velmora Monitor Log',
      'Exportiert: 6.5.2026, 07:08:09',
      'Events: 3',
      '─'.repeat(60),
      '',
      '03:04:05.007  🔵 API    Anfrage [1200ms]',
      '03:04:05.067  🔴 ERROR  zwei Zeilen',
      '03:04:05.067  🟢 HOOK',
    ]);
  });

  it('JSON log: time stamps in ISO UTC, filter and figures, indented by two blanks; a broken time stamp does not throw', () => {
    const stats = { totalEvents: 3, apiCalls: 1, errors: 1, avgLatencyMs: 1200 };
    const now = new Date(Date.UTC(2026, 4, 6, 7, 8, 9));
    const json = jsonExport([...events, ev('4', 'debug', 'kaputt', { timestamp: new Date('nonsense') })], 'all', stats, now);
    expect(json).toContain('\n  "exportedAt": "2026-05-06T07:08:09.000Z"');
    const parsed = JSON.parse(json);
    expect(parsed.filter).toBe('all');
    expect(parsed.stats).toEqual(stats);
    expect(parsed.events.map((e: { timestamp: string | null }) => e.timestamp)).toEqual([
      at(7).toISOString(), at(67).toISOString(), at(67).toISOString(), null,
    ]);
    expect(parsed.events[0]).toMatchObject({ id: '1', type: 'api', summary: 'Anfrage', durationMs: 1200, details: {} });
  });
});

describe('a burst of events', () => {
  it('a thousand events at once reach the store in one update after the first', async () => {
    shell.reply('save_monitor_event', null);
    let updates = 0;
    const stop = monitorEvents.subscribe(() => updates++);
    updates = 0;
    for (let i = 0; i < 1000; i++) recordMonitorEvent('tool', `Ereignis ${i}`);
    expect(get(monitorEvents)).toHaveLength(1); // the first at once
    await waitFor(() => expect(get(monitorEvents)).toHaveLength(1000));
    stop();
    expect(updates).toBe(2);
    expect(get(monitorEvents).map((e) => e.summary).slice(0, 2)).toEqual(['Ereignis 0', 'Ereignis 1']);
    expect(get(monitorEvents).at(-1)!.summary).toBe('Ereignis 999');
  });
});

describe('the panel', () => {
  it('shows the empty texts and the header figures', async () => {
    render(MonitorPanel);
    expect(screen.getByTestId('monitor-empty').textContent).toContain('Keine Events.');
    expect(screen.getByText('Events erscheinen hier wenn Claude arbeitet.')).toBeTruthy();
    expect(screen.queryByTitle('Fehler')).toBeNull();
    expect(screen.queryByTitle('Durchschnittliche Latenz')).toBeNull();

    monitorEvents.set([ev('1', 'api', 'a', { durationMs: 40 }), ev('2', 'error', 'b')]);
    await waitFor(() => expect(screen.getAllByTestId('monitor-row')).toHaveLength(2));
    expect(screen.getByTitle('Alle Events').textContent).toBe('2');
    expect(screen.getByTitle('API-Calls').textContent).toBe('1 API');
    expect(screen.getByTitle('Fehler').textContent).toBe('1 Err');
    expect(screen.getByTitle('Durchschnittliche Latenz').textContent).toBe('40ms');
  });

  it('filters through the select, selects a row and clears it on a second click; details stay text', async () => {
    const markup = '<img src=x onerror="window.__pwned=1"><b>fett</b>';
    monitorEvents.set([
      ev('1', 'api', 'erste', { durationMs: 12 }),
      ev('2', 'error', markup, { details: { html: markup }, error: 'E' }),
    ]);
    render(MonitorPanel);
    const rows = screen.getAllByTestId('monitor-row');
    expect(rows[0].textContent).toContain('03:04:05.067');
    expect(rows[0].textContent).toContain('[12ms]');
    expect(rows[1].classList.contains('error')).toBe(true);

    await fireEvent.change(screen.getByTestId('monitor-filter'), { target: { value: 'error' } });
    expect(get(monitorFilter)).toBe('error');
    await waitFor(() => expect(screen.getAllByTestId('monitor-row').map((r) => r.dataset.type)).toEqual(['error']));

    const row = screen.getByTestId('monitor-row');
    await fireEvent.click(row);
    expect(get(selectedMonitorEventId)).toBe('2');
    const details = screen.getByTestId('monitor-details');
    expect(details.querySelector('img, b')).toBeNull();
    expect(row.querySelector('img, b')).toBeNull();
    expect(row.textContent).toContain(markup);
    expect(screen.getByTestId('monitor-details-json').textContent).toBe(JSON.stringify({ html: markup }, null, 2));
    expect(details.textContent).toContain('Fehler:');

    await fireEvent.click(row);
    expect(get(selectedMonitorEventId)).toBeNull();
    expect(screen.queryByTestId('monitor-details')).toBeNull();
  });

  it('downloads the listed events as monitor-log.json and monitor-log.txt through a blob link', async () => {
    const blobs: Blob[] = [];
    const created = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return `blob:velmora://app/${blobs.length}`;
    });
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: vi.fn() });
    const clicked: { href: string; download: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download, attached: this.isConnected });
    });
    monitorEvents.set([ev('1', 'api', 'a'), ev('2', 'tool', 'b')]);
    monitorFilter.set('tool');
    render(MonitorPanel);

    await fireEvent.click(screen.getByTestId('monitor-export-json'));
    await fireEvent.click(screen.getByTestId('monitor-export-txt'));
    expect(clicked).toEqual([
      { href: 'blob:velmora://app/1', download: 'monitor-log.json', attached: true },
      { href: 'blob:velmora://app/2', download: 'monitor-log.txt', attached: true },
    ]);
    expect(blobs.map((b) => b.type)).toEqual(['application/json', 'text/plain']);
    const json = JSON.parse(await blobs[0].text());
    expect(json.filter).toBe('tool');
    expect(json.events.map((e: { id: string }) => e.id)).toEqual(['2']);
    expect((await blobs[1].text()).split('\n')[2]).toBe('Events: 1');
    expect(document.querySelector('a[download]')).toBeNull();
  });

  it('copies the details as indented JSON and deletes all events', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    shell.reply('clear_all_monitor_events', 2);
    monitorEvents.set([ev('1', 'agent', 'a', { details: { n: 1 } }), ev('2', 'mcp', 'b')]);
    selectedMonitorEventId.set('1');
    render(MonitorPanel);

    await fireEvent.click(screen.getByTitle('Kopieren'));
    expect(writeText).toHaveBeenCalledWith('{\n  "n": 1\n}');

    await fireEvent.click(screen.getByTestId('monitor-clear'));
    expect(shell.callsOf('clear_all_monitor_events')).toHaveLength(1);
    await waitFor(() => expect(screen.getByTestId('monitor-empty')).toBeTruthy());
    expect(get(selectedMonitorEventId)).toBeNull();
  });

  it('scrolls the list to the bottom on new events while auto-scroll is on', async () => {
    render(MonitorPanel);
    const list = screen.getByTestId('monitor-list');
    Object.defineProperty(list, 'scrollHeight', { value: 500, configurable: true });
    monitorEvents.set([ev('1', 'api', 'a')]);
    await waitFor(() => expect(list.scrollTop).toBe(500));

    await fireEvent.click(screen.getByTestId('monitor-autoscroll'));
    expect(get(monitorAutoScroll)).toBe(false);
    list.scrollTop = 0;
    monitorEvents.set([ev('1', 'api', 'a'), ev('2', 'api', 'b')]);
    await waitFor(() => expect(screen.getAllByTestId('monitor-row')).toHaveLength(2));
    expect(list.scrollTop).toBe(0);
  });

  it('puts only the rows in and near the view into the page, the rest as padding of their height', async () => {
    monitorEvents.set(Array.from({ length: 1000 }, (_, i) => ev(String(i), 'tool', `Ereignis ${i}`)));
    render(MonitorPanel);
    const rows = () => screen.getAllByTestId('monitor-row');
    // Not laid out (no height): the newest rows.
    expect(rows().length).toBeLessThanOrEqual(40);
    expect(rows().at(-1)!.dataset.eventId).toBe('999');
  });
});

describe('rowWindow', () => {
  it.each([
    // count, scrollTop, viewHeight, rowHeight, start, end
    [1000, 0, 200, 20, 0, 30],
    [1000, 10_000, 200, 20, 480, 530],
    [1000, 19_800, 200, 20, 970, 1000],
    [5, 0, 200, 20, 0, 5],
    [0, 0, 200, 20, 0, 0],
    [1000, 0, 0, 20, 960, 1000],
  ])('%i rows at %i in %i px of %i px rows: [%i, %i)', (count, top, view, row, start, end) => {
    expect(rowWindow(count, top, view, row)).toEqual({ start, end });
  });
});
