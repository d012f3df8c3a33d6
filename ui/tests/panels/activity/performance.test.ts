// The cost tab: number formats, session sums with the local "today", token split, error rate,
// latency spread, and the panel loading its sessions.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { Session } from '$lib/bridge';
import { monitorEvents, sessionStats, zeroStats, type UiMonitorEvent } from '$lib/stores';
import PerformancePanel from '../../../src/panels/activity/PerformancePanel.svelte';
import { localDate } from '$lib/view/format';
import {
  abbreviatedCount,
  errorRate,
  formatDuration,
  latencySpread,
  performanceCost,
  sessionTotals,
  tokenSplit,
} from '../../../src/panels/activity/performance';

const session = (id: string, over: Partial<Session> = {}): Session => ({
  id, title: `S ${id}`, message_count: 1, token_input: 100, token_output: 50, cost_usd: 0.25,
  created_at: '2026-01-01 10:00:00', updated_at: '', ...over,
});
const api = (durationMs?: number): Pick<UiMonitorEvent, 'type' | 'durationMs'> => ({ type: 'api', durationMs });

describe('number formats', () => {
  it.each<[(n: number) => string, number, string]>([
    [performanceCost, 0, '0.00¢'],
    [performanceCost, 0.005, '0.50¢'],
    [performanceCost, 0.01, '$0.01'],
    [performanceCost, 1.234, '$1.23'],
    [abbreviatedCount, 999, '999'],
    [abbreviatedCount, 1000, '1.0k'],
    [abbreviatedCount, 12_345, '12.3k'],
    [abbreviatedCount, 1_000_000, '1.0M'],
    [abbreviatedCount, 2_550_000, '2.5M'],
    [formatDuration, 999, '999ms'],
    [formatDuration, 1000, '1.0s'],
    [formatDuration, 2345, '2.3s'],
  ])('%o(%s) → %s', (format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

describe('figures', () => {
  it('sums the sessions, counts missing values as 0 and keeps the first five', () => {
    const list = [
      session('1', { created_at: '2026-12-17 00:15:00', cost_usd: 0.5 }),
      session('2', { created_at: '2026-12-17T23:59:00', token_input: undefined as unknown as number }),
      session('3', { created_at: '2026-12-16 23:59:59', cost_usd: null as unknown as number }),
      session('4'),
      session('5', { title: 'ein sehr langer Titel mit über 25 Zeichen' }),
      session('6'),
    ];
    const t = sessionTotals(list, '2026-12-17');
    expect(t).toMatchObject({ count: 6, tokensIn: 500, tokensOut: 300, messages: 6, todayCount: 2 });
    expect(t.cost).toBeCloseTo(1.5);
    expect(t.todayCost).toBeCloseTo(0.75);
    expect(t.recent.map((r) => r.id)).toEqual(['1', '2', '3', '4', '5']);
    expect(t.recent[1].tokens).toBe(50);
    expect(t.recent[4].shortTitle).toBe('ein sehr langer Titel mit...');
  });

  describe('today is the local calendar date', () => {
    const savedTz = process.env.TZ;
    beforeAll(() => {
      process.env.TZ = 'Pacific/Kiritimati'; // UTC+14: local and UTC dates differ most of the day
    });
    afterAll(() => {
      process.env.TZ = savedTz;
    });
    it('even where the UTC date is still yesterday', () => {
      const justAfterMidnight = new Date(2026, 11, 17, 0, 30);
      expect(justAfterMidnight.toISOString().slice(0, 10)).toBe('2026-12-16');
      expect(localDate(justAfterMidnight)).toBe('2026-12-17');
    });
  });

  it.each<[number, number, { inPct: number; outPct: number } | null]>([
    [0, 5, { inPct: 0, outPct: 100 }],
    [1, 2, { inPct: 33, outPct: 67 }],
    [0, 0, null],
  ])('token split of %s in and %s out', (input, output, split) => {
    expect(tokenSplit(input, output)).toEqual(split);
  });

  it('error rate: 0% without events, rounded share otherwise', () => {
    expect(errorRate([])).toBe(0);
    expect(errorRate([{ type: 'error' }, { type: 'api' }, { type: 'api' }])).toBe(33);
  });

  it('latency spread over the api durations only; none without a duration', () => {
    expect(latencySpread([api(), { type: 'tool', durationMs: 5 }])).toBeNull();
    const twenty = Array.from({ length: 20 }, (_, i) => api(20 - i));
    expect(latencySpread([...twenty, api(), { type: 'tool', durationMs: 999 }])).toEqual({ min: 1, p50: 11, p95: 20, max: 20 });
    expect(latencySpread([api(7)])).toEqual({ min: 7, p50: 7, p95: 7, max: 7 });
    expect(latencySpread([api(300), api(100), api(2000)])).toEqual({ min: 100, p50: 300, p95: 2000, max: 2000 });
  });
});

describe('the panel', () => {
  let shell: FakeVelmora;
  beforeEach(() => {
    shell = installFakeVelmora();
  });
  afterEach(() => {
    cleanup();
    monitorEvents.set([]);
    sessionStats.set(zeroStats());
  });

  it('loads 100 sessions on mount and shows costs, tokens, split, performance and the last sessions', async () => {
    const today = localDate(new Date());
    shell.reply('list_sessions', [session('a', { created_at: `${today} 08:00:00`, cost_usd: 0.004 }), session('b', { cost_usd: 2 })]);
    sessionStats.set({ totalTokensIn: 0, totalTokensOut: 5, totalCost: 1.234, messageCount: 3 });
    monitorEvents.set([
      { id: '1', type: 'api', summary: '', details: {}, timestamp: new Date(), durationMs: 100 },
      { id: '2', type: 'error', summary: '', details: {}, timestamp: new Date() },
    ]);
    render(PerformancePanel);
    await waitFor(() => expect(screen.getByTestId('perf-cost-total').textContent).toContain('Gesamt (2 Sessions)'));
    expect(shell.callsOf('list_sessions')).toEqual([{ limit: 100 }]);
    expect(screen.getByTestId('perf-cost-session').textContent).toContain('$1.23');
    expect(screen.getByTestId('perf-cost-today').textContent).toBe('0.40¢Heute (1 Sessions)');
    expect(screen.getByTestId('perf-cost-total').textContent).toContain('$2.00');
    expect(screen.getByTestId('perf-tokens-total').textContent).toContain('300');
    const parts = [...screen.getByTestId('perf-token-split').children] as HTMLElement[];
    expect(parts.map((p) => [p.textContent, p.style.width])).toEqual([['In 0%', '0%'], ['Out 100%', '100%']]);
    const rate = screen.getByTestId('perf-error-rate');
    expect(rate.textContent).toContain('50%');
    expect(rate.classList.contains('alarm')).toBe(true);
    expect(screen.getByTestId('perf-latency').textContent).toContain('100ms');
    expect(screen.getByTestId('perf-latency-spread').textContent).toContain('P95: 100ms');
    expect(screen.getByTestId('perf-sessions').querySelectorAll('li')).toHaveLength(2);
  });

  it('without data: no split, no latency block, 0ms and 0%, no session list', async () => {
    shell.reply('list_sessions', [session('a')]);
    render(PerformancePanel);
    await waitFor(() => expect(screen.getByTestId('perf-cost-total').textContent).toContain('(1 Sessions)'));
    expect(screen.queryByTestId('perf-token-split')).toBeNull();
    expect(screen.queryByTestId('perf-latency-spread')).toBeNull();
    expect(screen.getByTestId('perf-latency').textContent).toContain('0ms');
    expect(screen.getByTestId('perf-error-rate').textContent).toContain('0%');
    expect(screen.getByTestId('perf-error-rate').classList.contains('alarm')).toBe(false);
    expect(screen.queryByTestId('perf-sessions')).toBeNull();
  });

  it('shows the loading state, and a failed refresh is logged and keeps the figures', async () => {
    let release!: (s: Session[]) => void;
    shell.reply('list_sessions', () => new Promise<Session[]>((r) => (release = r)));
    render(PerformancePanel);
    await waitFor(() => expect(screen.getByTestId('perf-loading').textContent).toBe('Lade Statistiken...'));
    const refresh = screen.getByTestId('perf-refresh') as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.textContent).toBe('⏳');
    release([session('a'), session('b')]);
    await waitFor(() => expect(screen.getByTestId('perf-cost-total').textContent).toContain('(2 Sessions)'));
    expect(refresh.textContent).toBe('🔄');

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('list_sessions', 'Datenbank weg');
    await fireEvent.click(refresh);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Fehler beim Laden der Statistiken:', 'Datenbank weg'));
    await waitFor(() => expect(screen.getByTestId('perf-cost-total').textContent).toContain('(2 Sessions)'));
  });
});
