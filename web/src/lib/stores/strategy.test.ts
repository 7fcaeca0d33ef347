import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ChartCandle } from '../backendTypes';

const shell = vi.hoisted(() => ({ present: false, fetchCandles: vi.fn() }));
vi.mock('../backendApi', () => ({
  get inDesktopShell() {
    return shell.present;
  },
  shellReady: Promise.resolve(false),
  fetchCandles: (...args: unknown[]) => shell.fetchCandles(...args),
}));

const { NO_CANDLES, clearStrategyCache, liveSetup, loadStrategyContext, replayResult, strategyData, strategyParams } = await import('./strategy');
const { STRATEGY_DEFAULTS } = await import('../analysis/strategy');

const hourly = (n: number, step = 3600): ChartCandle[] =>
  Array.from({ length: n }, (_, i) => ({ time: i * step, open: 100, high: 101, low: 99, close: 100, volume: 1 }));

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  clearStrategyCache();
  strategyData.set({ symbol: null, loading: false, error: null, ctx: null });
  shell.present = false;
  shell.fetchCandles.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('loading the strategy context', () => {
  it('builds a preview context from the synthetic walk and derives the setup and the replay', async () => {
    await loadStrategyContext('BTC');
    const data = get(strategyData);
    expect(data).toMatchObject({ symbol: 'BTC', loading: false, error: null });
    expect(data.ctx!.h1).toHaveLength(3000);
    expect(data.ctx!.h4).toHaveLength(1500);
    expect(data.ctx!.h4[1].time - data.ctx!.h4[0].time).toBe(14400);
    expect(data.ctx!.d1.length).toBeGreaterThan(600);
    expect(data.ctx!.h1.at(-1)!.close).toBeCloseTo(64200, 6);
    expect(get(liveSetup)!.sig!.ready).toBe(true);
    const replay = get(replayResult)!;
    expect(replay).toMatchObject({ from: data.ctx!.h1[0].time, to: data.ctx!.h1[2999].time });
    expect(replay.stats === null || Number.isFinite(replay.stats.totalR)).toBe(true);
  });

  it('reuses a context younger than 5 minutes unless forced', async () => {
    vi.useFakeTimers({ now: 1_000_000_000_000, toFake: ['Date'] });
    await loadStrategyContext('ETH');
    const first = get(strategyData).ctx;
    await loadStrategyContext('ETH');
    expect(get(strategyData).ctx).toBe(first);
    await loadStrategyContext('ETH', { force: true });
    expect(get(strategyData).ctx).not.toBe(first);
    const second = get(strategyData).ctx;
    vi.setSystemTime(1_000_000_000_000 + 300_000);
    await loadStrategyContext('ETH');
    expect(get(strategyData).ctx).not.toBe(second);
  });

  it('asks the back end for 3000 1h, 1500 4h and 700 1d perp candles in the shell', async () => {
    shell.present = true;
    shell.fetchCandles.mockImplementation(async (_s: string, interval: string) => hourly(300, interval === '1h' ? 3600 : interval === '4h' ? 14400 : 86400));
    await loadStrategyContext('SOL');
    expect(shell.fetchCandles.mock.calls).toStrictEqual([
      ['SOL', '1h', 3000, 'perp'],
      ['SOL', '4h', 1500, 'perp'],
      ['SOL', '1d', 700, 'perp'],
    ]);
    expect(get(strategyData).ctx!.h1).toHaveLength(300);
  });

  it.each([
    ['an empty frame', async () => [], NO_CANDLES],
    ['a failed request', async () => Promise.reject(new Error('rate limited')), 'rate limited'],
  ])('reports %s and keeps the shown context of the coin', async (_name, answer, error) => {
    shell.present = true;
    shell.fetchCandles.mockImplementation(async () => hourly(300));
    await loadStrategyContext('SOL');
    const shown = get(strategyData).ctx;
    shell.fetchCandles.mockImplementation(answer);
    await loadStrategyContext('SOL', { force: true });
    expect(get(strategyData)).toMatchObject({ symbol: 'SOL', loading: false, error, ctx: shown });
  });

  it('caches a late answer for a coin no longer shown without showing it', async () => {
    shell.present = true;
    const slow = deferred<ChartCandle[]>();
    shell.fetchCandles.mockImplementation((symbol: string) => (symbol === 'BTC' ? slow.promise : Promise.resolve(hourly(300))));
    const btc = loadStrategyContext('BTC');
    await loadStrategyContext('ETH');
    slow.resolve(hourly(300));
    await btc;
    expect(get(strategyData).symbol).toBe('ETH');
    shell.fetchCandles.mockClear();
    await loadStrategyContext('BTC');
    expect(shell.fetchCandles).not.toHaveBeenCalled();
    expect(get(strategyData).ctx!.h1).toHaveLength(300);
  });

  it('keeps at most eight coins in the cache, dropping the least recently used', async () => {
    shell.present = true;
    shell.fetchCandles.mockImplementation(async () => hourly(50));
    for (const coin of ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H']) await loadStrategyContext(coin);
    await loadStrategyContext('A'); // from the cache; A becomes the newest
    await loadStrategyContext('I'); // B goes
    expect(shell.fetchCandles).toHaveBeenCalledTimes(27);
    await loadStrategyContext('A');
    expect(shell.fetchCandles).toHaveBeenCalledTimes(27);
    await loadStrategyContext('B');
    expect(shell.fetchCandles).toHaveBeenCalledTimes(30);
  });
});

describe('parameters', () => {
  it('start from the tested defaults and re-run the replay when changed', async () => {
    expect(get(strategyParams)).toStrictEqual(STRATEGY_DEFAULTS);
    await loadStrategyContext('BTC');
    const before = get(replayResult);
    strategyParams.update((p) => ({ ...p, allowLong: false, allowShort: false }));
    expect(get(replayResult)).not.toBe(before);
    expect(get(replayResult)!.trades).toStrictEqual([]);
    strategyParams.set({ ...STRATEGY_DEFAULTS });
  });
});
