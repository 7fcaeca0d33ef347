import { describe, expect, it } from 'vitest';
import type { FpBar, FpRow } from '../backendTypes';
import {
  aggregateMinuteBars,
  analyzeOrderFlow,
  autoRowSize,
  buildDisplayBars,
  cachedAggregator,
  flowVerdict,
  fmtAgeSeconds,
  fmtBigUsd,
  fmtRowPrice,
  fmtSignedVol,
  fmtVol,
  mergeLiveBars,
  readFootprint,
  rebinRows,
  rowChoiceFor,
  visibleProfile,
  type DisplayBar,
} from './orderflow';

const minute = (t: number, over: Partial<FpBar> = {}): FpBar => ({
  t,
  o: 100,
  h: 101,
  l: 99,
  c: 100,
  buy: 0,
  sell: 0,
  perpBuy: 0,
  perpSell: 0,
  spotBuy: 0,
  spotSell: 0,
  maxD: 0,
  minD: 0,
  n: 0,
  rows: [],
  big: [],
  ...over,
});

const bar = (time: number, over: Partial<DisplayBar> = {}): DisplayBar => {
  const b: DisplayBar = {
    time,
    open: 100,
    high: 101,
    low: 99,
    close: 100,
    buy: 5,
    sell: 5,
    perpBuy: 5,
    perpSell: 5,
    spotBuy: 0,
    spotSell: 0,
    maxD: 0,
    minD: 0,
    n: 1,
    minutes: 1,
    rows: [],
    big: [],
    delta: 0,
    vol: 10,
    ...over,
  };
  return b;
};

describe('row size', () => {
  it.each([
    ['BTC', 90_000, 300, 10],
    ['BTC', 90_000, 60, 5],
    ['BTC', 90_000, 3600, 50],
    ['ETH', 3_000, 60, 0.5],
    ['ETH', 3_000, 900, 1],
    ['SOL', 140, 3600, 0.1],
    ['SOL', 140, 60, 0.05],
    ['BTC', null, 300, 10],
    ['ETH', 0, 300, 1],
    ['SOL', NaN, 300, 0.1],
    ['DOGE', 0.2, 300, 1],
  ])('%s at %s on %is takes %f', (symbol, price, secs, want) => {
    expect(autoRowSize(symbol as string, price as number | null, secs as number)).toBe(want);
  });

  it.each([
    ['SOL', 100, 'auto'],
    ['ETH', 25, 'auto'],
    ['BTC', 0.5, 'auto'],
    ['ETH', 10, 10],
    ['SOL', 0.25, 0.25],
    ['SOL', 'auto', 'auto'],
  ] as const)('a row of %s chosen as %s is kept as %s', (symbol, choice, want) => {
    expect(rowChoiceFor(symbol, choice)).toBe(want);
  });

  it.each([
    ['sums rows of one index, ascending', [[102, 0, 3], [100, 1, 0], [101, 2, 1]], 2, [[100, 3, 1], [102, 0, 3]]],
    ['keeps 0.3 with row 0.1 in row 3', [[0.3, 1, 1]], 0.1, [[0.3, 1, 1]]],
    ['keeps 0.35 with row 0.05 in its row', [[0.35, 1, 0]], 0.05, [[0.35, 1, 0]]],
    ['puts 90,010 with row 10 in the row that starts there', [[90_009, 1, 0], [90_010, 0, 2]], 10, [[90_000, 1, 0], [90_010, 0, 2]]],
    ['returns the rows as they are without a row', [[5, 1, 1]], null, [[5, 1, 1]]],
  ])('rebinning %s', (_n, rows, row, want) => {
    expect(rebinRows(rows as FpRow[], row as number | null)).toStrictEqual(want);
  });
});

describe('minute bars into interval bars', () => {
  it('takes the first open, the extremes and the last close, sums the volumes and runs the delta through the minutes', () => {
    const big = { ts: 1, px: 100, usd: 300_000, side: 1 as const, v: 0 };
    const got = aggregateMinuteBars(
      [
        minute(120, { o: 103, h: 104, l: 102, c: 103.5, buy: 0, sell: 3, maxD: 0.2, minD: -3, n: 4, rows: [[90_010, 0, 3]] }),
        minute(0, { o: 100, h: 102, l: 99, c: 101, buy: 2, sell: 1, perpBuy: 2, maxD: 1.5, minD: -0.5, n: 3, rows: [[90_001, 1, 1], [90_009, 1, 0]], big: [big] }),
        minute(60, { o: 101, h: 105, l: 100, c: 102, buy: 1, sell: 0, spotBuy: 1, maxD: 1, minD: 0, n: 1, rows: [[90_005, 1, 0]] }),
        minute(300, { o: 90, h: 91, l: 89, c: 90.5, buy: 1, sell: 0.1 }),
      ],
      300,
      10,
    );
    expect(got).toHaveLength(2);
    const [a, b] = got;
    expect(a).toMatchObject({ time: 0, open: 100, high: 105, low: 99, close: 103.5, buy: 3, sell: 4, perpBuy: 2, spotBuy: 1, n: 8, minutes: 3 });
    // The running delta is 1 after the first minute and 2 after the second: the third's +0.2 and −3 reach 2.2 and −1.
    expect([a.maxD, a.minD]).toStrictEqual([2.2, -1]);
    expect(a.rows).toStrictEqual([
      [90_000, 3, 1],
      [90_010, 0, 3],
    ]);
    expect([a.delta, a.vol, a.big]).toStrictEqual([-1, 7, [big]]);
    expect([b.time, b.minutes, b.delta, b.vol]).toStrictEqual([300, 1, 0.9, 1.1]);
  });

  it('with memory, gives the same bars and reuses those whose minutes did not change', () => {
    const agg = cachedAggregator();
    const minutes = [0, 60, 300, 360].map((t) => minute(t, { buy: 1, rows: [[t, 1, 0]] }));
    const first = agg(minutes, 300, 1);
    expect(first).toStrictEqual(aggregateMinuteBars(minutes, 300, 1));
    const next = mergeLiveBars(minutes, [minute(360, { buy: 2 })], 1);
    const second = agg(next, 300, 1);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[1].buy).toBe(3);
    expect(agg(next, 300, 5)[0]).not.toBe(first[0]);
  });

  it('counts missing volumes as 0', () => {
    const partial = { t: 0, o: 1, h: 1, l: 1, c: 1, buy: 1, sell: 0, n: 1, rows: [] } as unknown as FpBar;
    const [a] = aggregateMinuteBars([partial], 60, 1);
    expect([a.perpBuy, a.spotSell, a.maxD, a.minD, a.delta]).toStrictEqual([0, 0, 0, 0, 1]);
  });
});

describe('footprint read of one bar', () => {
  const bare = (rows: FpRow[], over: Partial<DisplayBar> = {}) => ({ rows, high: 106, low: 100, close: 103, ...over });

  it('finds POC, value area, diagonal buy imbalances and their stack', () => {
    const r = readFootprint(
      bare([
        [100, 0, 10],
        [101, 40, 2],
        [102, 30, 5],
        [103, 20, 4],
        [104, 1, 1],
        [105, 0, 2],
      ]),
    );
    expect([r.poc, r.val, r.vah]).toStrictEqual([101, 101, 103]);
    expect([...r.buyImb]).toStrictEqual([1, 2, 3]);
    expect([...r.sellImb]).toStrictEqual([]);
    expect(r.stacks).toStrictEqual([{ dir: 1, lo: 101, hi: 103, count: 3 }]);
    expect([r.bullAbs, r.bearAbs, r.unfinishedLow, r.unfinishedHigh]).toStrictEqual([false, false, false, false]);
  });

  it('compares with 0 across a gap: a non-adjacent row needs only the floor', () => {
    const r = readFootprint(bare([[100, 0, 50], [103, 12, 0]]), { row: 1 });
    expect([...r.buyImb]).toStrictEqual([1]);
    expect([...r.sellImb]).toStrictEqual([0]);
  });

  it('splits runs at an empty row and needs three rows for a stack', () => {
    const rows: FpRow[] = [99, 100, 101, 102, 104, 105, 106, 108, 109].map((p, i) => [p, i === 0 ? 0 : 10, i === 0 ? 1 : 0]);
    const r = readFootprint(bare(rows));
    expect(r.stacks).toStrictEqual([
      { dir: 1, lo: 100, hi: 102, count: 3 },
      { dir: 1, lo: 104, hi: 106, count: 3 },
    ]);
  });

  it('reads absorption at the low of a bar with more than four rows, and unfinished ends', () => {
    const rows: FpRow[] = [
      [100, 5, 30],
      [101, 5, 20],
      [102, 10, 10],
      [103, 10, 5],
      [104, 5, 5],
    ];
    const r = readFootprint(bare(rows, { high: 105, low: 100, close: 104 }));
    expect([r.bullAbs, r.bearAbs, r.unfinishedLow, r.unfinishedHigh]).toStrictEqual([true, false, true, true]);
    // The same close below the middle is no absorption; four rows never are.
    expect(readFootprint(bare(rows, { high: 105, low: 100, close: 102 })).bullAbs).toBe(false);
    expect(readFootprint(bare(rows.slice(0, 4), { high: 105, low: 100, close: 104 })).bullAbs).toBe(false);
  });

  it('a single row is its own POC and never unfinished', () => {
    const r = readFootprint(bare([[100, 1, 1]]));
    expect([r.poc, r.val, r.vah, r.unfinishedLow, r.unfinishedHigh]).toStrictEqual([100, 100, 100, false, false]);
  });

  it('a bar without rows reads empty', () => {
    const r = readFootprint(bare([]));
    expect([r.poc, r.stacks.length, r.bullAbs]).toStrictEqual([null, 0, false]);
  });
});

describe('series analysis', () => {
  it('restarts the CVD at the first bar of every UTC day, spot CVD too', () => {
    const day = 86_400 * 20_000;
    const list = [day - 600, day - 300, day, day + 300].map((t, i) =>
      bar(t, { delta: i + 1, maxD: i + 1, minD: -1, spotBuy: 1, spotSell: 0 }),
    );
    const a = analyzeOrderFlow(list);
    expect(a.cvd.map((c) => [c.open, c.close, c.high, c.low])).toStrictEqual([
      [0, 1, 1, -1],
      [1, 3, 3, 0],
      [0, 3, 3, -1],
      [3, 7, 7, 2],
    ]);
    expect(a.spotCvd.map((c) => c.value)).toStrictEqual([1, 2, 1, 2]);
  });

  it('flags a delta flip against the average absolute delta of the bars before', () => {
    const list = [0, 1, 2, 3].map((i) => bar(i * 300, { delta: i % 2 ? 1 : -1 }));
    list.push(bar(1200, { open: 100, close: 101, delta: 0.5, minD: -2, low: 98 }));
    list.push(bar(1500, { open: 101, close: 100, delta: -0.5, maxD: 1.3 }));
    const traps = analyzeOrderFlow(list).events.filter((e) => e.type === 'trap');
    expect(traps).toStrictEqual([
      { i: 4, time: 1200, type: 'trap', dir: 1, price: 98, text: 'Delta flip: sellers drove it down early, buyers won the close' },
    ]);
  });

  it('opens zones from stacks and high-volume absorption, and breaks them on a close through', () => {
    const stackRows: FpRow[] = [[99, 0, 1], [100, 10, 0], [101, 10, 0], [102, 10, 0]];
    const absRows: FpRow[] = [[100, 5, 30], [101, 5, 20], [102, 10, 10], [103, 10, 5], [104, 5, 5]];
    const list = [
      bar(0, { vol: 10 }),
      bar(300, { rows: stackRows, close: 102, vol: 31, delta: 29 }),
      bar(600, { rows: absRows, open: 103, close: 104, high: 105, low: 100, vol: 105, delta: -35 }),
      bar(900, { close: 99.5 }),
    ];
    const a = analyzeOrderFlow(list);
    expect(a.zones).toStrictEqual([
      { kind: 'stack', dir: 1, lo: 100, hi: 102, from: 300, to: 900, i: 1 },
      { kind: 'abs', dir: 1, lo: 100, hi: 103, from: 600, to: 900, i: 2 },
    ]);
    expect(a.events.map((e) => [e.type, e.i, e.price, e.text])).toStrictEqual([
      ['stack', 1, 100, '3 stacked buy imbalances'],
      ['absorption', 2, 100, 'Absorption: sellers hit the low, buyers held it (105 traded)'],
    ]);
  });

  // Swing highs at bars 3 and 7, the second higher with a lower CVD close.
  const highs = [5, 6, 7, 10, 7, 6, 5, 11, 7, 6, 5];
  const swings = (base: number) =>
    highs.map((h, i) => bar(base + i * 300, { high: h, low: h - 1, open: h - 0.5, close: h - 0.5, delta: i < 4 ? 1 : -1 }));

  it('finds a bearish CVD divergence between swings of one day and says so in the summary', () => {
    const base = 86_400 * 20_000 + 3600;
    const a = analyzeOrderFlow(swings(base));
    expect(a.divergences).toStrictEqual([{ dir: -1, from: { time: base + 900, price: 10, cvd: 4 }, to: { time: base + 2100, price: 11, cvd: 0 } }]);
    expect(a.summary).toStrictEqual([
      { tone: 0, text: 'Two-way flow: delta is close to flat over the last candles.' },
      { tone: 0, text: 'Spot data not in yet.' },
      { tone: -1, text: 'Bearish CVD divergence: price made a higher high without the delta to back it.' },
    ]);
  });

  it('never compares swings of different UTC days', () => {
    expect(analyzeOrderFlow(swings(86_400 * 20_001 - 5 * 300)).divergences).toStrictEqual([]);
  });

  it.each([
    [true, 0.1, 0.1, 'Both spot and perps buying', 1],
    [true, 0, 0.1, 'Spot-led rally (healthier)', 1],
    [true, 0.1, -0.01, 'Perp-led rally, spot selling (fragile)', -1],
    [true, 0.1, 0.05, 'Mixed flow on the way up', 0],
    [false, -0.1, -0.1, 'Both spot and perps selling', -1],
    [false, 0, -0.1, 'Spot-led selling (real supply)', -1],
    [false, -0.1, 0.01, 'Perp-led drop, spot buying (squeezable)', 1],
    [false, -0.1, -0.05, 'Mixed flow on the way down', 0],
    [true, 0.5, null, 'Spot data not in yet', 0],
  ])('flow rising %s perp %f spot %s: %s', (rising, perp, spot, text, tone) => {
    expect(flowVerdict(rising, perp, spot)).toStrictEqual({ text, tone });
  });

  it.each([
    ['following', 102, 'Buyers in control: +15.0 delta over the last 3 candles and price is following.'],
    ['not following', 99, "Buyers are aggressive (+15.0 delta) but price isn't following — someone is absorbing them."],
  ])('summary of buyers with price %s', (_n, lastClose, text) => {
    const list = [0, 300, 600].map((t, i) => bar(t, { delta: 5, vol: 20, close: i === 2 ? lastClose : 100 }));
    expect(analyzeOrderFlow(list).summary[0]).toStrictEqual({ tone: 1, text });
  });

  it('names the newest absorption of the last six bars and the nearest unbroken stack', () => {
    const absRows: FpRow[] = [[100, 5, 30], [101, 5, 20], [102, 10, 10], [103, 10, 5], [104, 5, 5]];
    const stackRows: FpRow[] = [[99, 0, 1], [100, 10, 0], [101, 10, 0], [102, 10, 0]];
    const list = [
      bar(0, { vol: 10 }),
      bar(300, { rows: absRows, open: 103, close: 104, high: 105, low: 100, vol: 105, delta: -35 }),
      bar(600, { rows: stackRows, close: 104, vol: 10 }),
      bar(900, { close: 104.5, vol: 10 }),
    ];
    const lines = analyzeOrderFlow(list).summary.map((l) => l.text);
    expect(lines).toContain('Bullish absorption 2 candles ago near 100.');
    expect(lines.at(-1)).toBe('Nearest unbroken stacked buy imbalance: 100–102 (support until a close through it).');
  });

  it('reuses a kept read only while the bar keeps its rows, range and close', () => {
    const rows: FpRow[] = [[100, 5, 30], [101, 5, 20], [102, 10, 10], [103, 10, 5], [104, 5, 5]];
    const readCache = new WeakMap();
    const b = bar(0, { rows, high: 105, low: 100, close: 104 });
    const first = analyzeOrderFlow([b], { readCache }).reads[0];
    expect(analyzeOrderFlow([{ ...b }], { readCache }).reads[0]).toBe(first);
    const moved = analyzeOrderFlow([{ ...b, close: 101 }], { readCache }).reads[0];
    expect([first.bullAbs, moved.bullAbs]).toStrictEqual([true, false]);
  });

  it('summarises nothing without bars', () => {
    const a = analyzeOrderFlow([]);
    expect([a.summary, a.flow]).toStrictEqual([[], null]);
  });
});

describe('visible profile', () => {
  it('sums rows across bars, with the value area and vah one row above its top row', () => {
    const p = visibleProfile(
      [
        { rows: [[100, 1, 1], [110, 10, 2], [120, 1, 0]] },
        { rows: [[105, 3, 3], [130, 0, 1]] },
      ],
      10,
    );
    expect(p.rows.map((r) => [r.price, r.buy, r.sell])).toStrictEqual([
      [100, 4, 4],
      [110, 10, 2],
      [120, 1, 0],
      [130, 0, 1],
    ]);
    expect([p.poc, p.val, p.vah, p.max]).toStrictEqual([110, 100, 120, 12]);
  });

  it('is empty without rows', () => {
    expect(visibleProfile([], 1)).toStrictEqual({ rows: [], poc: null, vah: null, val: null, max: 0 });
  });
});

describe('texts', () => {
  it.each([
    [1_234_567, '1.23M', '+1.23M'],
    [-1500, '1.5K', '\u22121.5K'],
    [999.4, '999', '+999'],
    [12.34, '12.3', '+12.3'],
    [-0.5, '0.50', '\u22120.50'],
    [0, '0.00', '0.00'],
  ])('volume %f reads %s, signed %s', (v, plain, signed) => {
    expect([fmtVol(v), fmtSignedVol(v)]).toStrictEqual([plain, signed]);
  });

  it.each([
    [90_012.34, 10, '90,012.3'],
    [140.1234, 0.05, '140.12'],
    [3000.5, 0.5, '3000.50'],
    [1.23456, 0.001, '1.235'],
    [null, 1, '—'],
  ])('price %s with row %f reads %s', (p, row, want) => {
    expect(fmtRowPrice(p, row)).toBe(want);
  });

  it.each([
    [2_500_000, '$2.50M'],
    [312_400, '$312K'],
  ])('big print %f reads %s', (usd, want) => expect(fmtBigUsd(usd)).toBe(want));

  it.each([
    [59.9, '59s'],
    [90, '2m'],
    [5400, '2h'],
  ])('age %f s reads %s', (s, want) => expect(fmtAgeSeconds(s)).toBe(want));
});

describe('live bars into the minute list', () => {
  it('replaces the bar of the same minute, inserts a late one in order and re-bins its rows', () => {
    const list = [minute(0), minute(60), minute(180)];
    const got = mergeLiveBars(list, [minute(180, { c: 7, rows: [[90_001, 1, 0], [90_004, 0, 1]] }), minute(120)], 5);
    expect(got.map((b) => b.t)).toStrictEqual([0, 60, 120, 180]);
    expect(got[3].c).toBe(7);
    expect(got[3].rows).toStrictEqual([[90_000, 1, 1]]);
    expect(list).toHaveLength(3);
  });

  it('keeps the last 1,440 once the list passes 1,470', () => {
    const list = Array.from({ length: 1470 }, (_, i) => minute(i * 60));
    expect(mergeLiveBars(list.slice(0, 1469), [minute(1469 * 60)], 1)).toHaveLength(1470);
    const got = mergeLiveBars(list, [minute(1470 * 60)], 1);
    expect([got.length, got[0].t, got.at(-1)!.t]).toStrictEqual([1440, 31 * 60, 1470 * 60]);
  });
});

describe('display bars', () => {
  const fp = (t: number, over: Partial<FpBar> = {}) => minute(t, { buy: 2, sell: 1, rows: [[100, 2, 1]], ...over });
  const candle = (time: number, over = {}) => ({ time, open: 100, high: 102, low: 98, close: 101, volume: 5, ...over });

  it('is empty without a row', () => {
    expect(buildDisplayBars([fp(0)], [], [], 300, null)).toStrictEqual([]);
  });

  it('marks recorded, partial and taker-only candles, and fills partial older ones from the candle', () => {
    const minutes = [fp(300 + 240, { o: 100.5, h: 103, l: 99.5, c: 100.8 }), ...[900, 960, 1020, 1080, 1140].map((t) => fp(t)), fp(1200, { o: 99, h: 99.5, l: 97, c: 99 })];
    const candles = [candle(0), candle(300, { open: 99, high: 102, low: 98, close: 101 }), candle(600, { open: 0 }), candle(900), candle(1200)];
    const taker: [number, number, number][] = [[0, 4, 1]];
    const got = buildDisplayBars(minutes, candles, taker, 300, 1);
    expect(got.map((b) => [b.time, b.fp, b.partial, b.hist])).toStrictEqual([
      [0, false, false, true],
      [300, true, true, false],
      [900, true, false, false],
      [1200, true, true, false],
    ]);
    expect(got[0]).toMatchObject({ buy: 4, sell: 1, perpBuy: 4, perpSell: 1, spotBuy: 0, delta: 3, vol: 5, maxD: 3, minD: 0, rows: [] });
    // The partial older bar takes the exchange's open and close and the wider range; the forming one keeps its own.
    expect([got[1].open, got[1].close, got[1].high, got[1].low]).toStrictEqual([99, 101, 103, 98]);
    expect([got[3].open, got[3].close, got[3].high, got[3].low]).toStrictEqual([99, 99, 99.5, 97]);
  });

  it('shows candle prices with zero delta where no taker data exists, and adds footprint bars without a candle', () => {
    const got = buildDisplayBars([fp(3600)], [candle(0), candle(60)], [], 60, 1);
    expect(got.map((b) => [b.time, b.fp, b.hist, b.delta])).toStrictEqual([
      [0, false, false, 0],
      [60, false, false, 0],
      [3600, true, false, 1],
    ]);
  });
});
