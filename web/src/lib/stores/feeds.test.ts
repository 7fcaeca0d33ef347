import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { flush, installFakePage, type FakeShell } from '../../../tests/fakeShell';
import type { Candle } from '../backendApi';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('history retries', () => {
  let retryHistory: typeof import('./feeds').retryHistory;

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.resetModules();
    ({ retryHistory } = await import('./feeds'));
  });

  const candle = (time: number): Candle => ({ time, open: 1, high: 1, low: 1, close: 1 });

  /** Runs a retry loop for `ms` of fake time; `answers` are used in turn, the last one repeating. */
  async function run(answers: Array<Candle[] | Error>, keepTrying: boolean, ms: number) {
    let calls = 0;
    const applied: number[] = [];
    const fetch = async () => {
      const a = answers[Math.min(calls++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    };
    const done = retryHistory(fetch, (list) => applied.push(list.length), { keepTrying, cancelled: () => false });
    const outcome = done.then(
      () => 'resolved',
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(ms);
    return { calls, applied, outcome: await Promise.race([outcome, Promise.resolve('running')]) };
  }

  it('tries a daily series 15 times, 2 s apart, then gives up', async () => {
    const early = await run([[]], false, 27_999);
    expect(early.calls).toBe(14);
    const { calls, applied, outcome } = await run([[]], false, 120_000);
    expect([calls, outcome]).toStrictEqual([15, 'resolved']);
    expect(applied).toHaveLength(15);
  });

  it('keeps asking for a month series every 10 s after the first 15 attempts', async () => {
    const { calls, outcome } = await run([[]], true, 28_000 + 30_000);
    expect([calls, outcome]).toStrictEqual([18, 'running']);
  });

  it('stops after an answer of two or more candles, applying every answer on the way', async () => {
    const { calls, applied, outcome } = await run([[], [candle(1)], [candle(1), candle(2)]], true, 60_000);
    expect([calls, applied, outcome]).toStrictEqual([3, [0, 1, 2], 'resolved']);
  });

  it('drops the remaining attempts when the command fails', async () => {
    const { calls, outcome } = await run([[], new Error('OKX down')], true, 60_000);
    expect([calls, outcome]).toStrictEqual([2, 'OKX down']);
  });
});

describe('listening', () => {
  it('removes a listener whose registration completes after the feed was stopped', async () => {
    vi.resetModules();
    const { listening } = await import('./feeds');
    const early = vi.fn();
    const late = vi.fn();
    let register!: (off: () => void) => void;
    const stop = listening(Promise.resolve(early), new Promise((r) => (register = r)));
    await flush();
    stop();
    expect(early).toHaveBeenCalledOnce();
    register(late);
    await flush();
    expect(late).toHaveBeenCalledOnce();
  });
});

type Answer = Parameters<FakeShell['autoAnswer']>[0];

/** The boot feeds started in a fake shell that answers every command by `answer`. */
async function bootInShell(answer: Answer) {
  vi.resetModules();
  const shell = installFakePage({ shell: true });
  shell.autoAnswer(answer);
  const market = await import('./market');
  const { bootFeeds } = await import('./feeds');
  const { startBootFeeds } = await import('../boot');
  const { feedsListening } = await import('../backendApi');
  const stop = startBootFeeds(bootFeeds, {
    gapMs: 0,
    report: (w, e) => expect.fail(`${w}: ${String(e)}`),
    onFinished: () => void feedsListening(),
  });
  // Every feed has started and registered its listeners.
  for (let i = 0; i < 40 && !get(market.boot).finished; i++) await flush();
  return { shell, market, stop };
}

describe('boot feeds inside the desktop shell', () => {
  let shell: FakeShell;
  let market: typeof import('./market');
  let stop: () => void;

  beforeEach(async () => {
    ({ shell, market, stop } = await bootInShell(() => ({ ok: true, value: [] })));
    await flush();
  });

  afterEach(() => stop());

  const json = (v: unknown) => JSON.stringify(v);

  it('starts all 28 feeds without failures and asks for the candle histories', async () => {
    expect(get(market.boot)).toMatchObject({ total: 28, done: 28, failed: [], finished: true });
    // The history asks follow the feeds' own awaits: on a busy machine some come after boot finished.
    const asked = () => shell.invocations().filter((i) => i.cmd === 'get_candle_history');
    await vi.waitFor(() => expect(asked()).toHaveLength(11 * 4));
    expect(new Set(asked().map((i) => `${i.args.interval}`))).toStrictEqual(new Set(['1h', '1d', '1M']));
  });

  it('writes each event into its store by its rule', async () => {
    shell.emit([
      ['price-composite', json({ symbol: 'BTC', price: 69000, byExchange: { okx: 69000 }, sourceCount: 1, quote: 'USDT' })],
      ['price-composite', json({ symbol: 'BTC', price: 70000, byExchange: { okx: 70000 }, sourceCount: 1, change24hPct: 6, quote: 'USDT' })],
      ['price-composite', json({ symbol: 'LINK', price: 20, byExchange: {}, sourceCount: 1, quote: 'USDT' })],
      ['signal', json({ id: 's1', source: 'x', kind: 'rsi', message: 'm', ts: 1 })],
      ['signal', json({ id: 's1', source: 'x', kind: 'rsi', message: 'm', ts: 1 })],
      ['liquidation', json({ id: 'l1', symbol: 'BTC', side: 'long', price: 1, size: 2, exchange: 'okx', ts: 1 })],
      ['liquidation', json({ id: 'l1', symbol: 'BTC', side: 'long', price: 1, size: 2, exchange: 'okx', ts: 1 })],
      ['network-ping', json({ latencyMs: 42, ok: true, updatedAt: 5 })],
      ['exchange-status', json({ exchange: 'newvenue', connected: true })],
      ['rsi', json({ symbol: 'ETH', interval: '1h', rsi: 71 })],
      ['rsi', json({ symbol: 'ETH', interval: '4h', rsi: 40 })],
      ['candle', json({ symbol: 'BTC', interval: '1d', candle: { time: 100, open: 1, high: 2, low: 0.5, close: 1.5 } })],
      ['mempool-stats', json({ chain: 'BTC', pendingCount: 1, vsize: 2, totalFee: 3 })],
      ['btc-flow', json({ totalBalanceBtc: 1, deltaBtc: -3, direction: 'outflow', walletsTracked: 5, updatedAt: 1 })],
    ]);

    expect(get(market.direction).BTC).toBe('up');
    expect(get(market.priceChange24h)).toStrictEqual({ BTC: 6 });
    expect(get(market.mascotMood)).toBe('hyped');
    expect(Object.keys(get(market.priceSources))).toStrictEqual(['BTC']);
    expect(get(market.signals).map((s) => s.id)).toStrictEqual(['s1', 's1']);
    expect(get(market.signalActivity)).toBe(1);
    expect(get(market.liquidations)).toHaveLength(1);
    expect(get(market.liquidationStats)).toMatchObject({ total: 1, longCount: 1 });
    expect(get(market.networkPing)).toStrictEqual({ latencyMs: 42, ok: true, updatedAt: 5 });
    expect(get(market.exchangeStatus).newvenue).toStrictEqual({ connected: true, reason: undefined });
    expect(get(market.rsi)).toStrictEqual({ ETH: { '1h': 71, '4h': 40 } });
    expect(get(market.dailyHistory).BTC?.map((c) => c.time)).toStrictEqual([100]);
    expect(get(market.dailyCandles).BTC?.map((c) => c.time)).toStrictEqual([100]);
    expect(get(market.monthlyCandles).BTC).toStrictEqual([]);
    expect(get(market.mempoolStats).BTC.pendingCount).toBe(1);
    expect(get(market.btcFlowHistory)).toStrictEqual([-3]);
  });

  it('stops delivering once the feeds are stopped', () => {
    stop();
    shell.emit([['network-ping', json({ latencyMs: 1, ok: true, updatedAt: 1 })]]);
    expect(get(market.networkPing)).toBeNull();
  });
});

describe("the panels' series", () => {
  let shell: FakeShell;
  let market: typeof import('./market');
  let stop: () => void;

  beforeEach(async () => {
    // Histories of two candles end each coin's fetch at once.
    const bar = (time: number) => ({ time, open: 1, high: 2, low: 0.5, close: 1.5 });
    ({ shell, market, stop } = await bootInShell((i) => ({ ok: true, value: i.cmd === 'get_candle_history' ? [bar(1), bar(2)] : [] })));
  });

  afterEach(() => stop());

  it("reads a panel's live candles only while it is open, and fetches its history again when it opens", async () => {
    const { readSeries } = await import('./feeds');
    const { isRead } = await import('../shell/reading');
    const monthlyAsks = () => shell.invocations().filter((i) => i.cmd === 'get_candle_history' && i.args.interval === '1M').length;
    await vi.waitFor(() => expect(monthlyAsks()).toBe(11));
    expect(isRead('candle', 'BTC/1M')).toBe(false);
    // Two panels of one series: one history fetch for the first, one read that lasts until the last goes.
    const first = readSeries(market.monthlyCandles);
    const second = readSeries(market.monthlyCandles);
    expect(isRead('candle', 'BTC/1M')).toBe(true);
    expect(isRead('candle', 'BTC/1d')).toBe(false);
    await vi.waitFor(() => expect(monthlyAsks()).toBe(22));
    first();
    first();
    expect(isRead('candle', 'ZEC/1M')).toBe(true);
    second();
    expect(isRead('candle', 'ZEC/1M')).toBe(false);
    await flush();
    expect(monthlyAsks()).toBe(22);
    // Opened again later: the bars that closed meanwhile are fetched.
    readSeries(market.monthlyCandles)();
    await vi.waitFor(() => expect(monthlyAsks()).toBe(33));
  });

});
