import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { FpBar } from '../../lib/backendTypes';

const shell = vi.hoisted(() => ({
  present: true,
  orderflowHistory: vi.fn(),
  orderflowStatus: vi.fn(),
  orderflowTakerHistory: vi.fn(),
  fetchCandles: vi.fn(),
  live: null as null | ((p: unknown) => void),
  venues: null as null | ((p: unknown) => void),
  removed: 0,
}));
vi.mock('../../lib/backendApi', () => ({
  get inDesktopShell() {
    return shell.present;
  },
  get shellReady() {
    return Promise.resolve(shell.present);
  },
  orderflowHistory: (...a: unknown[]) => shell.orderflowHistory(...a),
  orderflowStatus: (...a: unknown[]) => shell.orderflowStatus(...a),
  orderflowTakerHistory: (...a: unknown[]) => shell.orderflowTakerHistory(...a),
  fetchCandles: (...a: unknown[]) => shell.fetchCandles(...a),
  onOrderflowLive: async (cb: (p: unknown) => void) => {
    shell.live = cb;
    return () => shell.removed++;
  },
  onOrderflowVenues: async (cb: (p: unknown) => void) => {
    shell.venues = cb;
    return () => shell.removed++;
  },
}));

const of = await import('./orderflowStore');

const fp = (t: number, c = 90_000, rows: [number, number, number][] = []): FpBar => ({
  t,
  o: c,
  h: c,
  l: c,
  c,
  buy: 1,
  sell: 0,
  perpBuy: 1,
  perpSell: 0,
  spotBuy: 0,
  spotSell: 0,
  maxD: 1,
  minD: 0,
  n: 1,
  rows,
  big: [],
});

beforeEach(() => {
  shell.present = true;
  for (const f of [shell.orderflowHistory, shell.orderflowStatus, shell.orderflowTakerHistory, shell.fetchCandles]) f.mockReset();
  shell.orderflowStatus.mockResolvedValue(null);
  shell.orderflowTakerHistory.mockResolvedValue([]);
  shell.fetchCandles.mockResolvedValue([]);
  shell.removed = 0;
  of.ofSymbol.set('BTC');
  of.ofInterval.set('5m');
  of.ofRowChoice.set('auto');
  of.ofRow.set(null);
  of.ofMinutes.set([]);
  of.ofError.set(null);
  of.ofShown.set(null);
  Object.assign(of.ofPriceHint, { BTC: 90_000, ETH: 3_000, SOL: 140 });
});

describe('loading the order flow', () => {
  it.each([
    ['1m', 300],
    ['3m', 900],
    ['5m', 1440],
    ['1h', 1440],
  ])('asks %s for %i minutes', async (interval, minutes) => {
    of.ofInterval.set(interval);
    shell.orderflowHistory.mockResolvedValue([]);
    await of.loadOrderFlow();
    expect(shell.orderflowHistory.mock.calls[0].slice(0, 2)).toStrictEqual(['BTC', minutes]);
  });

  it('asks again in auto mode when the last close moves the row, and takes the chosen row otherwise', async () => {
    shell.orderflowHistory.mockResolvedValueOnce([fp(0, 200_000)]).mockResolvedValueOnce([fp(0, 200_000), fp(60, 200_000)]);
    await of.loadOrderFlow();
    expect(shell.orderflowHistory.mock.calls.map((c) => c[2])).toStrictEqual([10, 25]);
    expect([get(of.ofRow), get(of.ofMinutes).length, of.ofPriceHint.BTC]).toStrictEqual([25, 2, 200_000]);

    shell.orderflowHistory.mockReset().mockResolvedValue([fp(0, 90_000)]);
    of.ofRowChoice.set(50);
    await of.loadOrderFlow();
    expect(shell.orderflowHistory.mock.calls.map((c) => c[2])).toStrictEqual([50]);
    expect(get(of.ofRow)).toBe(50);
  });

  it('lets the newest load win over an older one still waiting', async () => {
    let release: (v: FpBar[]) => void = () => {};
    shell.orderflowHistory.mockReturnValueOnce(new Promise((ok) => (release = ok))).mockResolvedValueOnce([fp(60)]);
    const first = of.loadOrderFlow();
    of.ofSymbol.set('ETH');
    const second = of.loadOrderFlow();
    await second;
    release([fp(0), fp(60), fp(120)]);
    await first;
    expect(get(of.ofMinutes)).toHaveLength(1);
    expect(get(of.ofLoading)).toBe(false);
  });

  it('shows a failed history as the error and keeps the bars it had', async () => {
    of.ofMinutes.set([fp(0)]);
    shell.orderflowHistory.mockRejectedValue(new Error('order flow tracks BTC, ETH, SOL only'));
    await of.loadOrderFlow();
    expect([get(of.ofError), get(of.ofMinutes).length, get(of.ofLoading)]).toStrictEqual(['order flow tracks BTC, ETH, SOL only', 1, false]);
  });

  it('treats failed candles, taker volume and status as empty and keeps the venue list', async () => {
    const before = get(of.ofVenues);
    shell.orderflowHistory.mockResolvedValue([fp(0)]);
    shell.fetchCandles.mockRejectedValue(new Error('network'));
    shell.orderflowTakerHistory.mockRejectedValue(new Error('unsupported period 5m'));
    shell.orderflowStatus.mockRejectedValue(new Error('no'));
    await of.loadOrderFlow();
    expect([get(of.ofError), get(of.ofCandles), get(of.ofTaker), get(of.ofVenues)]).toStrictEqual([null, [], [], before]);
    expect(shell.orderflowTakerHistory).toHaveBeenCalledWith('BTC', '5m');
  });

  it("clears another coin's candles and taker rows before showing the new bars, and keeps them on a reload", async () => {
    const candle = { time: 0, open: 1, high: 1, low: 1, close: 1, volume: 1 };
    shell.orderflowHistory.mockResolvedValue([fp(0)]);
    shell.fetchCandles.mockResolvedValue([candle]);
    shell.orderflowTakerHistory.mockResolvedValue([[0, 1, 2]]);
    await of.loadOrderFlow();
    const seen: number[] = [];
    const stop = of.ofMinutes.subscribe(() => seen.push(get(of.ofCandles).length));
    await of.loadOrderFlow();
    of.ofSymbol.set('ETH');
    await of.loadOrderFlow();
    stop();
    // The first entry is the subscription's own call; then the reload keeps, the switch clears.
    expect(seen).toStrictEqual([1, 1, 0]);
    expect([get(of.ofCandles).length, get(of.ofTaker).length]).toStrictEqual([1, 1]);
  });

  it("falls back to auto when the new symbol does not offer the chosen row, and says which series the data is", async () => {
    shell.orderflowHistory.mockResolvedValue([fp(0, 90_000)]);
    of.ofRowChoice.set(100);
    await of.loadOrderFlow();
    expect([get(of.ofRow), get(of.ofShown)]).toStrictEqual([100, { symbol: 'BTC', interval: '5m', seconds: 300 }]);
    shell.orderflowHistory.mockReset().mockResolvedValue([fp(0, 140)]);
    of.ofSymbol.set('SOL');
    await of.loadOrderFlow();
    expect(get(of.ofRowChoice)).toBe('auto');
    expect(shell.orderflowHistory.mock.calls.map((c) => c[2])).toStrictEqual([0.05]);
    expect([get(of.ofRow), get(of.ofShown)?.symbol]).toStrictEqual([0.05, 'SOL']);
  });

  it('has no taker period for 1m and builds 3m candles from 1m ones', async () => {
    of.ofInterval.set('3m');
    shell.orderflowHistory.mockResolvedValue([]);
    const c = (time: number, open: number, high: number, low: number, close: number) => ({ time, open, high, low, close, volume: 1 });
    shell.fetchCandles.mockResolvedValue([c(180, 1, 2, 1, 2), c(240, 2, 5, 1, 3), c(300, 3, 3, 0.5, 1), c(360, 1, 1, 1, 1)]);
    await of.loadOrderFlow();
    expect(shell.fetchCandles).toHaveBeenCalledWith('BTC', '1m', 900, 'perp');
    expect(get(of.ofCandles)).toStrictEqual([
      { time: 180, open: 1, high: 5, low: 0.5, close: 1, volume: 3 },
      { time: 360, open: 1, high: 1, low: 1, close: 1, volume: 1 },
    ]);
    expect(shell.orderflowTakerHistory).not.toHaveBeenCalled();
  });
});

describe('live order flow', () => {
  it('batches live bars of the shown symbol, only hints the price of others, and removes its listeners', async () => {
    vi.useFakeTimers();
    try {
      shell.orderflowHistory.mockResolvedValue([fp(0)]);
      const stop = of.startOrderFlowLive();
      await vi.advanceTimersByTimeAsync(0);
      expect(get(of.ofRow)).toBe(10);
      shell.live!({ symbol: 'SOL', bars: [fp(60, 150)] });
      shell.live!({ symbol: 'BTC', bars: [fp(60, 91_000, [[91_003, 1, 0]])] });
      shell.live!({ symbol: 'BTC', bars: [fp(0, 90_500)] });
      expect(get(of.ofMinutes)).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(of.LIVE_FLUSH_MS);
      const m = get(of.ofMinutes);
      expect(m.map((b) => [b.t, b.c])).toStrictEqual([
        [0, 90_500],
        [60, 91_000],
      ]);
      expect(m[1].rows).toStrictEqual([[91_000, 1, 0]]);
      expect(of.ofPriceHint.SOL).toBe(150);
      shell.venues!([{ name: 'OKX perp', perp: true, connected: true, error: '', trades: 5, lastTs: 1 }]);
      expect(get(of.ofVenues)).toHaveLength(1);

      // A later symbol change reloads; the first notification of each store did not.
      expect(shell.orderflowHistory).toHaveBeenCalledTimes(1);
      of.ofSymbol.set('ETH');
      await vi.advanceTimersByTimeAsync(0);
      expect(shell.orderflowHistory.mock.calls.slice(1).map((c) => c[0])).toContain('ETH');
      stop();
      expect(shell.removed).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the new symbol's live bars out of the old symbol's minutes while its history loads", async () => {
    vi.useFakeTimers();
    try {
      shell.orderflowHistory.mockResolvedValueOnce([fp(0)]);
      const stop = of.startOrderFlowLive();
      await vi.advanceTimersByTimeAsync(0);
      shell.orderflowHistory.mockReturnValue(new Promise(() => {}));
      of.ofSymbol.set('ETH');
      shell.live!({ symbol: 'ETH', bars: [fp(60, 3_000)] });
      await vi.advanceTimersByTimeAsync(of.LIVE_FLUSH_MS);
      expect(get(of.ofMinutes).map((b) => b.c)).toStrictEqual([90_000]);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops live bars that come before a row is known', async () => {
    vi.useFakeTimers();
    try {
      let release: (v: FpBar[]) => void = () => {};
      shell.orderflowHistory.mockReturnValue(new Promise((ok) => (release = ok)));
      const stop = of.startOrderFlowLive();
      await vi.advanceTimersByTimeAsync(0);
      release([]);
      await vi.advanceTimersByTimeAsync(0);
      of.ofRow.set(null);
      shell.live!({ symbol: 'BTC', bars: [fp(60)] });
      await vi.advanceTimersByTimeAsync(of.LIVE_FLUSH_MS);
      expect(get(of.ofMinutes)).toStrictEqual([]);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('preview', () => {
  it('runs on the deterministic demo: the same bars on every load, and the venue list with one blocked region', async () => {
    shell.present = false;
    await of.loadOrderFlow();
    const a = get(of.ofMinutes);
    await of.loadOrderFlow();
    expect(get(of.ofMinutes)).toStrictEqual(a);
    expect(a.length).toBe(1440);
    expect(a.every((b) => b.n >= 3 && b.rows.length > 0)).toBe(true);
    expect(shell.orderflowHistory).not.toHaveBeenCalled();
    const v = get(of.ofVenues);
    expect(v.map((x) => x.connected)).toStrictEqual([true, true, true, false, true, true]);
    expect(v[3].error).toBe('demo: blocked region');
  }, 30_000); // a day of synthetic trades per symbol takes a while on a loaded machine
});

describe('options', () => {
  it('merges a stored object over the defaults', async () => {
    const store = new Map<string, string>([[of.OPTIONS_KEY, JSON.stringify({ mode: 'candles', zones: false })]]);
    vi.stubGlobal('localStorage', { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) });
    vi.resetModules();
    const fresh = await import('./orderflowStore');
    expect(get(fresh.ofOptions)).toStrictEqual({ ...fresh.OPTION_DEFAULTS, mode: 'candles', zones: false });
    fresh.setOption('big', false);
    expect(JSON.parse(store.get(fresh.OPTIONS_KEY)!)).toMatchObject({ mode: 'candles', zones: false, big: false });
  });
});
