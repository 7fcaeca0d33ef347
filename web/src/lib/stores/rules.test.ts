import { describe, expect, it } from 'vitest';
import type {
  LiquidationPayload,
  MempoolFrontrunPayload,
  MempoolTxPayload,
  PriceAlert,
  PriceCompositePayload,
  WhaleTxPayload,
} from '../backendApi';
import {
  appendVolumeRatio,
  applyAlertFired,
  applyBotLog,
  applyBotStatus,
  applyPriceComposite,
  mergePendingPrice,
  pendingPriceEvents,
  sameComposite,
  decaySignalActivity,
  insertNews,
  liquidationStatsOf,
  mascotMoodFor,
  mempoolChainStatsOf,
  mergeFetchedCandles,
  prependCapped,
  prependUnique,
  pruneNews,
  upsertLiveCandle,
  whaleStatsOf,
  type LocalBot,
  type PriceState,
  type SeriesCandle,
} from './rules';

/** Runs `rule` over `events` from `initial`, as a feed does with the events it receives. */
const fold = <S, E>(initial: S, events: readonly E[], rule: (s: S, e: E) => S) => events.reduce(rule, initial);

describe('list rules', () => {
  it('prepends newest first and keeps only the cap', () => {
    const list = fold<number[], number>([], [1, 2, 3, 4, 5], (l, n) => prependCapped(l, n, 3));
    expect(list).toStrictEqual([5, 4, 3]);
  });

  it('keeps one entry per id where de-duplication applies, and every repeat where it does not', () => {
    const events = [{ id: 'a' }, { id: 'b' }, { id: 'a' }];
    expect(fold<readonly { id: string }[], { id: string }>([], events, (l, e) => prependUnique(l, e, 300))).toStrictEqual([
      { id: 'b' },
      { id: 'a' },
    ]);
    expect(fold<{ id: string }[], { id: string }>([], events, (l, e) => prependCapped(l, e, 50))).toHaveLength(3);
  });

  it('returns the same list for a duplicate, so nothing is notified as changed', () => {
    const list = [{ id: 'x' }];
    expect(prependUnique(list, { id: 'x' }, 10)).toBe(list);
  });

  it('decays signal activity towards its floor and never below it', () => {
    let value = 1;
    for (let i = 0; i < 100; i++) value = decaySignalActivity(value);
    expect(value).toBe(0.08);
    expect(decaySignalActivity(1)).toBeCloseTo(0.92);
  });
});

describe('price rule', () => {
  const start = (): PriceState => ({ targets: { BTC: 64200, AAPL: 0 }, direction: { BTC: 'flat' }, sources: {}, change24h: {} });
  const tick = (symbol: string, price: number, change24hPct?: number | null): PriceCompositePayload => ({
    symbol,
    price,
    byExchange: { okx: price },
    sourceCount: 1,
    change24hPct,
    quote: 'USDT',
  });

  it('ignores a symbol without a price store', () => {
    expect(applyPriceComposite(start(), tick('LINK', 20, 3))).toBeNull();
  });

  it.each([
    ['the first price, against the seed', [70000], 'flat'],
    ['a rise', [64000, 64300], 'up'],
    ['a fall', [64300, 64100], 'down'],
    ['an unchanged price after a rise', [64000, 64300, 64300], 'up'],
    ['a fall after a rise', [64000, 64300, 64250], 'down'],
  ])('sets the tick direction from the previous target: %s', (_name, ticks, expected) => {
    const state = fold(start(), ticks, (s, p) => applyPriceComposite(s, tick('BTC', p))!);
    expect(state.direction.BTC).toBe(expected);
    expect(state.targets.BTC).toBe(ticks.at(-1));
  });

  it('keeps the 24 h change when an event carries none, and records the sources', () => {
    const state = fold(start(), [tick('BTC', 64300, 2.5), tick('BTC', 64400, null), tick('BTC', 64500)], (s, p) =>
      applyPriceComposite(s, p)!,
    );
    expect(state.change24h).toStrictEqual({ BTC: 2.5 });
    expect(state.sources.BTC).toStrictEqual({ byExchange: { okx: 64500 }, sourceCount: 1 });
  });

  // A frame lands each symbol's merged composites: the rule must end where every one of them, in
  // turn, would have left it (direction, target, sources and 24 h change).
  it.each([
    ['one price', [[64300, 1]]],
    ['the first ever, then a rise', [[70000, 1], [70100]]],
    ['a rise, then repeats', [[64300], [64300, null], [64300]]],
    ['a rise and a fall back to the start', [[64300], [64200]]],
    ['up, down, repeat', [[64300, 2], [64250], [64250, null]]],
    ['only repeats of the old target', [[64200], [64200]]],
    ['a change only on an early one', [[64300, 3], [64400], [64500, null]]],
    ['down, up, up, repeat', [[64100], [64150], [64180, -1], [64180]]],
  ] as const)('a merged burst lands as its events would one by one: %s', (_name, ticks) => {
    const events = ticks.map(([price, change]) => tick('BTC', price, change));
    for (const initial of [start(), applyPriceComposite(start(), tick('BTC', 64200, 0.5))!]) {
      const oneByOne = fold(initial, events, (s, p) => applyPriceComposite(s, p)!);
      const merged = events.reduce<ReturnType<typeof mergePendingPrice> | undefined>(mergePendingPrice, undefined)!;
      const expanded = pendingPriceEvents(merged);
      expect(expanded.length).toBeLessThanOrEqual(2);
      expect(fold(initial, expanded, (s, p) => applyPriceComposite(s, p)!)).toStrictEqual(oneByOne);
    }
  });

  it.each([
    ['the same again', {}, true],
    ['another price', { price: 64301 }, false],
    ['another venue count', { sourceCount: 2 }, false],
    ['another venue price', { byExchange: { okx: 64300, kraken: 64300 } }, false],
    ['a 24 h change it lacked', { change24hPct: 1 }, false],
  ] as const)('takes a composite for a repeat of the last only when it is one: %s', (_name, diff, same) => {
    const last = tick('BTC', 64300, null);
    expect(sameComposite(last, { ...last, ...diff })).toBe(same);
    expect(sameComposite(undefined, last)).toBe(false);
  });

  it('gives a keyed symbol (starting at 0) no direction on its first price, and one on the next', () => {
    const first = applyPriceComposite(start(), tick('AAPL', 190))!;
    expect(first.direction).toStrictEqual({ BTC: 'flat' });
    expect(applyPriceComposite(first, tick('AAPL', 191))!.direction).toStrictEqual({ BTC: 'flat', AAPL: 'up' });
  });
});

describe('fired alerts', () => {
  const alert = (id: string): PriceAlert => ({ id, symbol: 'BTC', targetPrice: 70000, direction: 'above', createdAt: 1 });

  it('removes the fired alert and prepends the firing with its time, capped at 30', () => {
    let state = { alerts: [alert('a'), alert('b')], fired: [] as ReturnType<typeof applyAlertFired>['fired'] };
    state = applyAlertFired(state, { alert: alert('a'), price: 70010, message: 'BTC above 70000' }, 5000);
    expect(state.alerts.map((a) => a.id)).toStrictEqual(['b']);
    expect(state.fired[0]).toStrictEqual({ ...alert('a'), price: 70010, message: 'BTC above 70000', firedAt: 5000 });
    for (let i = 0; i < 40; i++) state = applyAlertFired(state, { alert: alert(`x${i}`), price: 1, message: '' }, i);
    expect(state.fired).toHaveLength(30);
    expect(state.fired[0].id).toBe('x39');
  });

  it('works on a list that was never loaded', () => {
    expect(applyAlertFired({ alerts: [], fired: [] }, { alert: alert('a'), price: 1, message: '' }, 0).alerts).toStrictEqual([]);
  });
});

describe('volume history', () => {
  it('appends recent / baseline ratios, keeps 24, and skips a warming baseline of 0', () => {
    const events = [
      { symbol: 'BTC', recentVolume: 10, baselineVolume: 0, spike: false, warming: true },
      ...Array.from({ length: 30 }, (_, i) => ({ symbol: 'BTC', recentVolume: i, baselineVolume: 2, spike: false, warming: false })),
    ];
    const history = fold({}, events, appendVolumeRatio);
    expect(history.BTC).toHaveLength(24);
    expect(history.BTC.at(0)).toBe(3);
    expect(history.BTC.at(-1)).toBe(14.5);
  });
});

describe('news', () => {
  const HOUR = 3_600_000;
  const now = 1_700_000_000_000;
  const item = (id: string, publishedAt: number | string) => ({
    id,
    title: id,
    link: '#',
    source: 'test',
    category: 'crypto' as const,
    publishedAt,
  });

  it('orders by publication time, newest first; equal times keep arrival order; unreadable times go last', () => {
    const list = fold<readonly ReturnType<typeof item>[], ReturnType<typeof item>>(
      [],
      [item('old', now - 5 * HOUR), item('bad', 'not a date'), item('new', now), item('iso', new Date(now - HOUR).toISOString()), item('tie', now)],
      (l, e) => insertNews(l, e),
    );
    expect(list.map((e) => e.id)).toStrictEqual(['new', 'tie', 'iso', 'old', 'bad']);
  });

  it('ignores an id it already holds', () => {
    const list = insertNews([item('a', now)], item('a', now + 1));
    expect(list).toStrictEqual([item('a', now)]);
  });

  it('pushes out the oldest-published item at the cap, which may be the new one itself', () => {
    const full = Array.from({ length: 3 }, (_, i) => item(`n${i}`, now - i * HOUR));
    expect(insertNews(full, item('mid', now - 0.5 * HOUR), 3).map((e) => e.id)).toStrictEqual(['n0', 'mid', 'n1']);
    expect(insertNews(full, item('ancient', now - 50 * HOUR), 3).map((e) => e.id)).toStrictEqual(['n0', 'n1', 'n2']);
  });

  it('prunes items older than 24 h and those whose time cannot be read', () => {
    const list = [item('fresh', now - HOUR), item('day-old', now - 24 * HOUR), item('stale', now - 25 * HOUR), item('bad', 'x')];
    expect(pruneNews(list, now).map((e) => e.id)).toStrictEqual(['fresh', 'day-old']);
  });
});

describe('candle series', () => {
  const c = (time: number, close = time): SeriesCandle => ({ time, open: close, high: close, low: close, close });

  it.each([
    ['replaces the stored series with the fetched one', [c(1), c(2)], [c(1), c(2), c(3)], undefined, [1, 2, 3]],
    ['keeps a stored live candle newer than the history', [c(1), c(9)], [c(1), c(2), c(3)], undefined, [1, 2, 3, 9]],
    ['keeps the stored last candle when the answer is empty', [c(1), c(9)], [], undefined, [9]],
    ['drops a stored candle not newer than the history', [c(3)], [c(1), c(2), c(3)], undefined, [1, 2, 3]],
    ['keeps only the last cap candles', undefined, [c(1), c(2), c(3), c(4)], 2, [3, 4]],
  ])('mergeFetchedCandles %s', (_name, stored, fetched, cap, times) => {
    expect(mergeFetchedCandles(stored, fetched, cap).map((k) => k.time)).toStrictEqual(times);
  });

  it('upsertLiveCandle replaces the candle of the same time and appends any other, even an older one', () => {
    const series = fold<SeriesCandle[], SeriesCandle>([], [c(1), c(2), c(2, 20), c(0), c(3)], (l, k) => upsertLiveCandle(l, k, 3));
    expect(series.map((k) => [k.time, k.close])).toStrictEqual([
      [2, 20],
      [0, 0],
      [3, 3],
    ]);
  });
});

describe('bot events', () => {
  const bot = (id: string): LocalBot => ({
    id,
    name: id,
    description: '',
    resourceDir: id,
    entryFile: 'main.py',
    envFields: [],
    status: 'idle',
    logs: [],
    startedAt: null,
    lastLogAt: null,
  });

  it('keeps the last 200 log lines per bot and stamps the last log time', () => {
    const lines = Array.from({ length: 205 }, (_, i) => ({ botId: 'a', line: `line ${i}` }));
    const [a, b] = lines.reduce<readonly LocalBot[]>((bots, p, i) => applyBotLog(bots, p, 1000 + i), [bot('a'), bot('b')]);
    expect(a.logs).toHaveLength(200);
    expect([a.logs[0], a.logs.at(-1), a.lastLogAt]).toStrictEqual(['line 5', 'line 204', 1204]);
    expect(b).toStrictEqual(bot('b'));
  });

  it.each([
    ['running after installing sets the start time', ['installing', 'running'], 'running', 2],
    ['a second running keeps it', ['running', 'running'], 'running', 1],
    ['installing keeps it', ['running', 'installing'], 'installing', 1],
    ['stopped clears it', ['running', 'stopped'], 'stopped', null],
    ['error clears it', ['running', 'error'], 'error', null],
  ] as const)('bot-status: %s', (_name, statuses, status, startedAt) => {
    const [a] = statuses.reduce<readonly LocalBot[]>((bots, st, i) => applyBotStatus(bots, { botId: 'a', status: st }, i + 1), [bot('a')]);
    expect([a.status, a.startedAt]).toStrictEqual([status, startedAt]);
  });

  it('changes nothing for an unknown bot id', () => {
    const bots = [bot('a')];
    expect(applyBotLog(bots, { botId: 'zz', line: 'x' }, 1)).toBe(bots);
    expect(applyBotStatus(bots, { botId: 'zz', status: 'running' }, 1)).toBe(bots);
  });
});

describe('derived values', () => {
  it.each([
    [null, 'sleeping'],
    [-1, 'sad'],
    [-0.99, 'sleeping'],
    [0.99, 'sleeping'],
    [1, 'happy'],
    [4.99, 'happy'],
    [5, 'hyped'],
  ] as const)('mascot mood for a BTC change of %s is %s', (pct, mood) => {
    expect(mascotMoodFor(pct)).toBe(mood);
  });

  it('counts liquidations per side and symbol, anything not "long" being short', () => {
    const liq = (symbol: string, side: string, size: number) => ({ id: `${symbol}${side}${size}`, symbol, side, size }) as LiquidationPayload;
    expect(liquidationStatsOf([liq('BTC', 'long', 2), liq('BTC', 'short', 1), liq('ETH', 'other', 5), liq('BTC', 'long', 3)])).toStrictEqual({
      total: 4,
      longCount: 2,
      shortCount: 2,
      bySymbol: {
        BTC: { long: 2, short: 1, longSize: 5, shortSize: 1 },
        ETH: { long: 0, short: 1, longSize: 0, shortSize: 5 },
      },
    });
  });

  it('sums whale transfers and picks the largest, the newest one on ties', () => {
    const w = (id: string, valueBtc: number, tag: WhaleTxPayload['tag']) => ({ id, valueBtc, tag }) as WhaleTxPayload;
    const stats = whaleStatsOf([w('new', 300, 'wallet'), w('dep', 100, 'exchange_deposit'), w('old', 300, 'exchange_withdrawal')]);
    expect({ ...stats, largest: stats.largest?.id }).toStrictEqual({ total: 3, totalBtc: 700, deposits: 1, withdrawals: 1, largest: 'new' });
    expect(whaleStatsOf([]).largest).toBeNull();
  });

  it('groups mempool transfers and front-runs per chain', () => {
    const txs = [
      { chain: 'BTC', id: '1', valueNative: 2, feeRate: 5, ts: 0 },
      { chain: 'ETH', id: '2', valueNative: 10, to: '0x', ts: 0 },
      { chain: 'BTC', id: '3', valueNative: 3, feeRate: 5, ts: 0 },
    ] as MempoolTxPayload[];
    const fronts = [{ chain: 'BNB' }, { chain: 'BNB' }] as MempoolFrontrunPayload[];
    expect(mempoolChainStatsOf(txs, fronts)).toStrictEqual({
      BTC: { count: 2, totalNative: 5, frontRuns: 0 },
      ETH: { count: 1, totalNative: 10, frontRuns: 0 },
      BNB: { count: 0, totalNative: 0, frontRuns: 2 },
    });
  });
});
