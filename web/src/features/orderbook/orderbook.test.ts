import { beforeEach, describe, expect, it } from 'vitest';
import {
  autoGrouping,
  bandLadderLevels,
  cvdNeedle,
  depthBands,
  depthChartPaths,
  effectiveGrouping,
  exclusionReason,
  formatCoinSize,
  ladderGroupings,
  ladderPriceDecimals,
  loadBoards,
  loadLadderRows,
  midDecimals,
  normalizeBook,
  roundBandStep,
  venueKeys,
  venueLabel,
  type BookLevel,
  cvdText,
  formatCompactQty,
  formatUsdSize,
} from './orderbook';

const lv = (price: number, qty: number, exchange = 'okx', market: 'spot' | 'perp' = 'spot'): BookLevel => ({
  price,
  qty,
  exchange,
  market,
  wall: false,
});

describe('normalizeBook', () => {
  it('keeps only finite levels and fills the derived fields', () => {
    const b = normalizeBook({
      bids: [{ price: 99, qty: 2, exchange: 'kraken', market: 'perp', wall: true }, { price: 'x', qty: 1 }, { price: 98, qty: -1 }, 7],
      asks: [{ price: 101, qty: 0 }],
      perExchange: [{ exchange: 'kraken', market: 'spot', bestBid: 99, bestAsk: null }, 'junk'],
      sources: ['kraken', '', 'kraken', 3, 'okx'],
      buyPressurePct: 60,
      nearMidBandPct: 0.5,
      spreadPct: NaN,
    })!;
    expect(b.bids).toStrictEqual([{ price: 99, qty: 2, exchange: 'kraken', market: 'perp', wall: true }]);
    expect(b.asks).toStrictEqual([{ price: 101, qty: 0, exchange: '—', market: 'spot', wall: false }]);
    expect([b.bestBid, b.bestAsk, b.midPrice, b.spread, b.spreadPct]).toStrictEqual([99, 101, 100, 2, null]);
    expect(b.perExchange).toStrictEqual([{ key: 'kraken|spot|0', exchange: 'kraken', market: 'spot', bestBid: 99, bestAsk: null }]);
    expect(b.sources).toStrictEqual(['kraken', 'okx']);
  });

  it('prefers the payload fields over derived ones', () => {
    const b = normalizeBook({ bids: [lv(99, 1)], asks: [lv(101, 1)], bestBid: 99.5, bestAsk: 100.5, midPrice: 100.2, spread: 0.9 })!;
    expect([b.bestBid, b.bestAsk, b.midPrice, b.spread]).toStrictEqual([99.5, 100.5, 100.2, 0.9]);
  });

  it('reads an asks-only book without mid or spread', () => {
    const b = normalizeBook({ asks: [lv(101, 1)], bids: 'nope' })!;
    expect([b.bestBid, b.bestAsk, b.midPrice, b.spread]).toStrictEqual([null, 101, null, null]);
    expect(depthChartPaths(b.bids, b.asks, b.midPrice)).toBeNull();
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['a list', []],
    ['a book without levels', { bids: [], asks: [{ price: null, qty: 1 }], midPrice: 5 }],
  ])('gives nothing for %s', (_n, raw) => expect(normalizeBook(raw)).toBeNull());
});

describe('ladder groupings', () => {
  it.each<[number | null, number[], number]>([
    [90_000, [1, 5, 10, 50, 100, 500], 10],
    [3150, [0.05, 0.1, 0.5, 1, 5, 10], 0.5],
    [0.42, [0.000005, 0.00001, 0.00005, 0.0001, 0.0005, 0.001], 0.0001],
    [null, [], 1],
  ])('mid %s', (mid, choices, auto) => {
    expect(ladderGroupings(mid)).toStrictEqual(choices);
    expect(autoGrouping(mid)).toBe(auto);
  });

  it('falls back to automatic when the chosen grouping is no longer offered', () => {
    expect(effectiveGrouping(100, 90_000)).toBe(100);
    expect(effectiveGrouping(100, 900)).toBe(autoGrouping(900));
    expect(effectiveGrouping(null, 90_000)).toBe(10);
  });

  it.each<[number, number]>([
    [10, 0],
    [1, 0],
    [0.5, 1],
    [0.1, 1],
    [0.00005, 5],
  ])('group %s shows %s price decimals', (g, d) => expect(ladderPriceDecimals(g)).toBe(d));
});

describe('bandLadderLevels', () => {
  const bids = [lv(100.0, 1, 'okx', 'perp'), lv(99.99, 2, 'kraken'), lv(95, 4, 'okx', 'perp'), lv(90, 1, 'gate')];
  const asks = [lv(100.01, 1), lv(110, 2, 'kraken', 'perp'), lv(110.000000001, 1)];

  it('rounds bids down and asks up, best first, with running totals', () => {
    const b = bandLadderLevels(bids, 'bid', 10, 15);
    expect(b.map((x) => [x.k, x.price, x.qty, x.perp, [...x.venues]])).toStrictEqual([
      [10, 100, 1, 1, ['okx']],
      [9, 90, 7, 4, ['kraken', 'okx', 'gate']],
    ]);
    expect(b.map((x) => [x.cumQty, x.cumUsd])).toStrictEqual([
      [1, 100],
      [8, 100 + 99.99 * 2 + 95 * 4 + 90],
    ]);
    const a = bandLadderLevels(asks, 'ask', 10, 15);
    expect(a.map((x) => [x.price, x.qty])).toStrictEqual([[110, 4]]);
  });

  it('cuts to the rows setting before accumulating and honours the venue filter', () => {
    const a = bandLadderLevels([lv(101, 1), lv(102, 2), lv(103, 3)], 'ask', 1, 2);
    expect(a.map((x) => [x.price, x.cumQty])).toStrictEqual([[101, 1], [102, 3]]);
    const only = bandLadderLevels(bids, 'bid', 10, 15, 'okx|perp');
    expect(only.map((x) => [x.price, x.qty])).toStrictEqual([[100, 1], [90, 4]]);
  });

  it.each<[string, string]>([
    ['binance_us|spot', 'binance us spot'],
    ['okx|perp', 'okx perp'],
  ])('venue %s reads %s', (k, label) => expect(venueLabel(k)).toBe(label));
});

describe('depth chart', () => {
  it.each<[number, number]>([
    [0, 1],
    [-3, 1],
    [108, 100],
    [0.25, 0.2],
    [40, 50],
    [8, 10],
    [1.4999, 1],
  ])('roundBandStep(%s) = %s', (x, step) => expect(roundBandStep(x)).toBeCloseTo(step, 12));

  it('bands to the nearest step and draws closed step areas from the lowest bid', () => {
    expect(depthBands([lv(99.4, 1), lv(98.6, 2), lv(97, 1)], 'bid', 1)).toStrictEqual([
      { price: 99, qty: 3, cum: 3 },
      { price: 97, qty: 1, cum: 4 },
    ]);
    const p = depthChartPaths([lv(99, 1), lv(98, 1)], [lv(101, 2), lv(102, 2)], 100, 1)!;
    // x spans 98 … 102 over 600; y against the deeper side (4).
    expect(p.bid).toBe('M0,140 V70 H150 V105 V140 Z');
    expect(p.ask).toBe('M450,140 V70 H600 V0 V140 Z');
    expect([p.midX, p.lo, p.hi]).toStrictEqual([300, 98, 102]);
  });

  it('keeps the CVD needle within half the meter', () => {
    const book = normalizeBook({ bids: [lv(99, 2)], asks: [lv(101, 1)] })!;
    expect(cvdNeedle(0, book)).toBe(0);
    expect(cvdNeedle(8, book)).toBeCloseTo(50 * Math.tanh(1), 10);
    expect(cvdNeedle(-1e9, book)).toBe(-50);
  });
});

describe('venue keys', () => {
  it('lists each venue once, in the same order whichever venue leads the book', () => {
    const a = [lv(100, 1, 'okx', 'perp'), lv(99, 1, 'binance'), lv(98, 1, 'okx', 'perp'), lv(97, 1, 'binance_us')];
    const b = [lv(100, 1, 'binance_us'), lv(99, 1, 'okx', 'perp'), lv(98, 1, 'binance')];
    expect(venueKeys(a)).toStrictEqual(['binance_us|spot', 'binance|spot', 'okx|perp']);
    expect(venueKeys(b)).toStrictEqual(venueKeys(a));
    expect(venueKeys([])).toStrictEqual([]);
  });
});

describe('ladder texts', () => {
  it.each<[number, string]>([
    [2_500_000, '2.50M'],
    [12_345, '12.3K'],
    [150.26, '150.3'],
    [2.5, '2.500'],
    [0.012345, '0.0123'],
  ])('coin size %s -> %s', (v, t) => expect(formatCoinSize(v)).toBe(t));

  it.each<[number | null, number]>([
    [null, 2],
    [64200, 1],
    [3.2, 3],
    [0.42, 5],
    [0.0000091, 8],
  ])('mid %s has %s decimals', (m, d) => expect(midDecimals(m)).toBe(d));

  it.each<[unknown, string]>([
    ['stale', 'no update in 15s'],
    ['crossed', 'its own book is crossed (bad data)'],
    ['off-market', 'price far from other venues'],
    ['maintenance', 'maintenance'],
  ])('exclusion %s', (r, t) => expect(exclusionReason(r)).toBe(t));
});

describe('stored choices', () => {
  const store = new Map<string, string>();
  beforeEach(() => {
    store.clear();
    (globalThis as Record<string, unknown>).localStorage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => store.set(k, v),
      removeItem: (k: string) => store.delete(k),
    };
  });

  it.each<[string | null, number]>([
    [null, 15],
    ['25', 25],
    ['12', 15],
    ['junk', 15],
  ])('rows stored as %s read %s', (text, rows) => {
    if (text !== null) store.set('vorlan.ladderRows.v1', text);
    expect(loadLadderRows()).toBe(rows);
  });

  it.each<[string | null, string[] | 'all']>([
    [null, 'all'],
    ['{bad', 'all'],
    ['{"BTC":1}', 'all'],
    ['["SOL","NOPE","BTC"]', ['BTC', 'SOL']],
    ['[]', []],
  ])('boards stored as %s', (text, expected) => {
    if (text !== null) store.set('vorlan-boards-shown-v1', text);
    expect(loadBoards()).toStrictEqual(expected === 'all' ? ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'] : expected);
  });
});

describe('book sizes at their edges', () => {
  it.each([
    ['coin size 1e-7', () => formatCoinSize(1e-7), '0.0000001'],
    ['coin size 9,999.96', () => formatCoinSize(9_999.96), '10.0K'],
    ['book size 1e-9', () => formatCompactQty(1e-9), '0.000000001'],
    ['book size 999.996', () => formatCompactQty(999.996), '1,000'],
    ['USD size 999.96', () => formatUsdSize(999.96), '1.0K'],
    ['a CVD of minus zero', () => cvdText(-0, 'BTC'), '0 BTC'],
    ['a negative CVD', () => cvdText(-1234.4, 'BTC'), '-1,234 BTC'],
  ])('%s', (_name, text, expected) => {
    expect(text()).toBe(expected);
  });
});
