import { describe, expect, it } from 'vitest';
import type { Ohlcv } from './indicators';
import type { DepthCluster, DepthSummary } from './depth';
import {
  anchoredVwap,
  candlePatterns,
  chartRead,
  clusterLiquidationLevels,
  estimateLiquidationLevels,
  findSwings,
  marketStructure,
  periodStart,
  periodVwaps,
  setupNotes,
  simpleAverage,
  volumeAnalysis,
  volumeProfile,
  vwapPeriodsFor,
  type LiqLevel,
  type MarketStructure,
  type VolumeAnalysis,
  type VolumeProfile,
  type VwapLine,
} from './chart';

type Row = readonly [number, number, number, number, number?]; // open, high, low, close, volume
const candles = (rows: readonly Row[], seconds = 60): Ohlcv[] =>
  rows.map(([open, high, low, close, volume], i) => ({ time: i * seconds, open, high, low, close, volume }));
// Bars from (high, low, close); each opens at the previous close.
const hlc = (rows: readonly (readonly [number, number, number])[]): Ohlcv[] =>
  rows.map(([high, low, close], i) => ({ time: i * 60, open: i ? rows[i - 1][2] : close, high, low, close, volume: 1 }));

describe('averages', () => {
  it.each([
    [[1, 2, 3, 4], 2, 3, 3.5],
    [[1, 2, 3, 4], 4, 3, 2.5],
    [[1, 2, 3, 4], 4, 2, null],
  ])('simpleAverage(%j, %i, %i) = %s', (values, n, index, want) => {
    expect(simpleAverage(values, n, index)).toBe(want);
  });
});

describe('structure', () => {
  // A swing high at 12, a higher low at 9.5, a break up at bar 6, a higher high at 13, then
  // a close under 9.5 at bar 9; bars 10 and 11 (forming) break nothing.
  const bars = hlc([
    [10, 9, 9.5], [11, 10, 10.5], [12, 11, 11.5], [11.5, 10, 10.2], [11, 9.5, 9.8], [11.8, 10, 11.6],
    [12.5, 11, 12.4], [13, 12, 12.8], [12.9, 10.5, 11], [11, 9, 9.2], [10, 8.5, 9.5], [9.8, 8.8, 9],
  ]);

  it('labels swings and records a BOS up, then a CHoCH down', () => {
    const s = marketStructure(bars, 2);
    expect(s.swings.map((w) => [w.i, w.kind, w.label, w.price, w.knownAt])).toStrictEqual([
      [2, 'H', 'H', 12, 4],
      [4, 'L', 'L', 9.5, 6],
      [7, 'H', 'HH', 13, 9],
    ]);
    expect(s.events.map((e) => [e.i, e.dir, e.kind, e.price])).toStrictEqual([
      [6, 1, 'BOS', 12],
      [9, -1, 'CHoCH', 9.5],
    ]);
    expect(s.trend).toBe('down');
    expect(s.lastEvent).toBe(s.events[1]);
  });

  it('counts only the first of two equal highs, labelled against the previous high', () => {
    const equal = hlc([1, 2, 6, 3, 2, 5, 3, 5, 2, 1, 0.5].map((h) => [h, h - 1, h - 0.5] as const));
    expect(findSwings(equal, 2).filter((w) => w.kind === 'H').map((w) => w.i)).toStrictEqual([2, 5]);
    expect(marketStructure(equal, 2).swings.filter((w) => w.kind === 'H').map((w) => w.label)).toStrictEqual(['H', 'LH']);
  });

  it('never breaks on the forming bar', () => {
    const s = marketStructure(bars.slice(0, 7), 2);
    expect(s.events).toStrictEqual([]);
    expect(s.trend).toBe('range');
  });
});

describe('volume profile', () => {
  const two = candles([
    [1, 10, 0, 9, 10], // up bar over rows 0..4: 2 a row
    [10, 10, 8, 9, 20], // down bar in the top row
  ]);

  it('spreads volume over the rows each bar covers and grows the value area from the POC', () => {
    const p = volumeProfile(two, 5, 0.9)!;
    expect(p.rows.map((r) => [r.vol, r.up])).toStrictEqual([[2, 2], [2, 2], [2, 2], [2, 2], [22, 2]]);
    expect(p).toMatchObject({ lo: 0, hi: 10, size: 2, total: 30, max: 22, poc: 9, vah: 10, val: 2 });
    expect(volumeProfile(two, 5, 0.7)).toMatchObject({ vah: 10, val: 8 });
  });

  it('grows the value area upwards when the rows above and below hold the same volume', () => {
    const even = candles([[0, 2.9, 0, 2, 6], [1, 1.5, 1, 1.2, 2], [4, 4, 3.5, 3.8, 1]]);
    // rows of 1: [2, 4, 2, 1]; from the POC (row 1) the tie between rows 0 and 2 goes up
    expect(volumeProfile(even, 4, 0.6)).toMatchObject({ poc: 1.5, val: 1, vah: 3 });
  });

  it.each([
    ['no candles', []],
    ['a flat market', candles([[5, 5, 5, 5, 10], [5, 5, 5, 5, 3]])],
    ['no volume', candles([[1, 2, 0, 1, 0], [1, 3, 1, 2]])],
  ])('is null for %s', (_name, list) => {
    expect(volumeProfile(list as Ohlcv[])).toBeNull();
  });
});

describe('VWAP', () => {
  it.each([
    ['day', Date.UTC(2024, 2, 14)],
    ['week', Date.UTC(2024, 2, 11)],
    ['month', Date.UTC(2024, 2, 1)],
  ])('the %s holding Thursday 2024-03-14 15:30 UTC starts at %i', (period, ms) => {
    expect(periodStart(Date.UTC(2024, 2, 14, 15, 30) / 1000, period)).toBe(ms / 1000);
  });

  it('weights the typical price by volume with one-sigma bands, from the first bar with volume', () => {
    const bars = candles([[0, 1, 0, 1, 5], [10, 12, 8, 10, 0], [10, 12, 8, 10, 1], [12, 15, 9, 12, 3]]);
    const points = anchoredVwap(bars, 60);
    expect(points.map((p) => p.time)).toStrictEqual([120, 180]);
    expect(points[0]).toStrictEqual({ time: 120, value: 10, upper: 10, lower: 10 });
    expect(points[1].value).toBeCloseTo(11.5, 12);
    expect(points[1].upper - points[1].value).toBeCloseTo(Math.sqrt(0.75), 12);
    expect(anchoredVwap(bars, 181)).toStrictEqual([]);
  });

  it.each([
    [300, ['day', 'week']],
    [900, ['day', 'week']],
    [3600, ['week', 'month']],
    [14400, ['month']],
    [86400, []],
  ])('bars of %i s get the %j VWAPs', (s, keys) => {
    expect(vwapPeriodsFor(s).map((p) => p.key)).toStrictEqual(keys);
  });

  it('anchors each VWAP at the start of the last candle’s period', () => {
    const day = 86400;
    const bars = [0, day - 60, day, day + 60].map((time) => ({ time, open: 1, high: 1, low: 1, close: 1, volume: 1 }));
    const [dayLine, weekLine] = periodVwaps(bars, 60);
    expect(dayLine.points.map((p) => p.time)).toStrictEqual([day, day + 60]);
    expect(weekLine.points).toHaveLength(4); // 1970-01-01 and 02 are in the same week
  });
});

describe('volume analysis', () => {
  // Twenty bars of range 1 around 100 (ATR 1), volume 1, with spikes at bars 16 to 18.
  const series = (): Ohlcv[] => {
    const list = Array.from({ length: 20 }, (_, i) => ({ time: i * 60, open: 100, high: 100.5, low: 99.5, close: 100, volume: 1 }));
    Object.assign(list[16], { high: 101, low: 99, volume: 5 }); // range 2 against ATR 1: climax
    Object.assign(list[17], { open: 100.2, close: 99.9, high: 100.25, low: 99.75, volume: 6 }); // range 0.5: absorption
    Object.assign(list[18], { volume: 10 }); // range 1: a plain spike
    list[19].volume = 100; // forming
    return list;
  };

  it('classifies spikes on closed bars by their range against the ATR of the bar before', () => {
    const v = volumeAnalysis(series(), 3);
    expect(v.spikes.map((s) => [s.i, s.kind, s.dir, s.rvol])).toStrictEqual([
      [16, 'climax', 1, 5],
      [17, 'absorption', -1, 6 / (7 / 3)],
      [18, 'spike', 1, 2.5],
    ]);
    expect(v.rvol[19]).toBeCloseTo(100 / 7, 12); // computed for the forming bar, never listed
    expect(v.rvol[2]).toBeNull();
    expect(v.last).toStrictEqual({ rvol: 2.5 });
    expect(v.buyShare).toBeCloseTo(15 / 21, 12);
  });

  it('has no last bar or buy share before n closed bars, and no rvol over silent bars', () => {
    const short = volumeAnalysis(series().slice(0, 4), 3);
    expect(short.last).toBeNull();
    expect(short.buyShare).toBeNull();
    const silent = series().map((c) => ({ ...c, volume: undefined }));
    expect(volumeAnalysis(silent, 3)).toMatchObject({ spikes: [], last: { rvol: null }, buyShare: null });
  });
});

describe('candle patterns', () => {
  const last: Row = [10, 10, 10, 10];
  it.each<[string, Row, Row, number | null, string | null, number]>([
    ['bullish engulf', [10, 10.1, 8.9, 9], [8.9, 10.3, 8.8, 10.2], 1, 'engulf', 1],
    ['bearish engulf', [9, 10.1, 8.9, 10], [10.1, 10.2, 8.7, 8.8], 1, 'engulf', -1],
    ['bullish pin', [10, 10.5, 9.5, 10], [10, 10.2, 9, 10.1], 1.2, 'pin', 1],
    ['bearish pin', [10, 10.5, 9.5, 10], [10.1, 11.2, 10, 10], 1, 'pin', -1],
    ['pin on below-average volume', [10, 10.5, 9.5, 10], [10, 10.2, 9, 10.1], 0.9, null, 0],
    ['pin with unknown volume', [10, 10.5, 9.5, 10], [10, 10.2, 9, 10.1], null, null, 0],
    ['a bar without range', [10, 10.5, 9.5, 10], [10, 10, 10, 10], 3, null, 0],
  ])('%s', (_name, prev, bar, rvol, kind, dir) => {
    const hits = candlePatterns(candles([prev, bar, last]), [null, rvol, null]);
    expect(hits.map((h) => [h.i, h.kind, h.dir])).toStrictEqual(kind ? [[1, kind, dir]] : []);
  });

  it('never reads the forming bar', () => {
    expect(candlePatterns(candles([[10, 10.5, 9.5, 10], [10, 10.2, 9, 10.1]]), [null, 5])).toStrictEqual([]);
  });
});

describe('chart read', () => {
  const bars = candles(Array.from({ length: 20 }, () => [100, 101, 99, 100, 1] as Row));
  const struct = (trend: MarketStructure['trend'], ago = 1): MarketStructure => ({
    swings: [],
    events: [],
    trend,
    lastEvent: trend === 'range' ? null : { i: 19 - ago, time: 0, dir: trend === 'up' ? 1 : -1, kind: 'BOS', price: 1 },
  });
  const profile = (val: number, poc: number, vah: number) => ({ val, poc, vah }) as VolumeProfile;
  const vwap = (value: number): VwapLine => ({ key: 'week', label: 'Week VWAP', period: 'week', points: [{ time: 0, value, upper: value, lower: value }] });
  const vol = (rvol: number, buyShare: number | null, spikes: VolumeAnalysis['spikes'] = []): VolumeAnalysis => ({ rvol: [], spikes, last: { rvol }, buyShare });
  const depth = (bidPct: number, lean: DepthSummary['lean']) => ({ pct: 2, bidPct, lean, topBid: null, topAsk: null });

  it.each([
    ['Uptrend (higher highs, higher lows) · BOS up 1 bar ago', { struct: struct('up') }, 'bull'],
    ['Downtrend (lower highs, lower lows) · BOS down 3 bars ago', { struct: struct('down', 3) }, 'bear'],
    ['No clear trend yet', { struct: struct('range') }, 'flat'],
    ['Trading above the value area (buyers accepting higher prices)', { profile: profile(90, 95, 99) }, 'bull'],
    ['Trading below the value area (sellers accepting lower prices)', { profile: profile(101, 105, 110) }, 'bear'],
    ['Inside the value area · above the POC', { profile: profile(90, 100, 110) }, 'flat'],
    ['Inside the value area · below the POC', { profile: profile(90, 100.5, 110) }, 'flat'],
    ['+0.50% above', { vwaps: [vwap(99.5)] }, 'bull'],
    ['-0.99% below', { vwaps: [vwap(101)] }, 'bear'],
    ['+0.04% above', { vwaps: [vwap(99.96)] }, 'flat'],
    ['Last bar 2.5× average (very high) · 71% of recent volume in up-bars', { vol: vol(2.46, 0.712) }, 'bull'],
    ['Last bar 1.3× average (above average) · 40% of recent volume in up-bars', { vol: vol(1.3, 0.4) }, 'bear'],
    ['Last bar 0.6× average (quiet)', { vol: vol(0.6, null) }, 'flat'],
    ['Last bar 1.0× average (normal) · 50% of recent volume in up-bars', { vol: vol(1, 0.5) }, 'flat'],
    ['56% bids / 44% asks (balanced)', { depth: depth(56, 'balanced') }, 'flat'],
    ['70% bids / 30% asks (bid-heavy)', { depth: depth(70, 'bid-heavy') }, 'bull'],
  ])('reads "%s"', (text, input, tone) => {
    const read = chartRead({ bars, ...input });
    expect(read.rows).toHaveLength(1);
    expect(read.rows[0]).toMatchObject({ text, tone });
  });

  it('reports a spike of the last 12 bars with its kind and colour', () => {
    const spike = (i: number, kind: 'climax' | 'absorption' | 'spike', dir: 1 | -1) => vol(1, null, [{ i, time: 0, rvol: 3.14, kind, dir }]);
    expect(chartRead({ bars, vol: spike(7, 'climax', 1) }).rows[1]).toMatchObject({
      key: 'spike', label: 'Recent spike', text: 'Climax bar 3.1× on a green bar, 12 bars ago', tone: 'bull',
    });
    expect(chartRead({ bars, vol: spike(18, 'absorption', -1) }).rows[1]).toMatchObject({
      text: 'Absorption (big volume, small range) 3.1× on a red bar, 1 bars ago', tone: 'flat',
    });
    expect(chartRead({ bars, vol: spike(6, 'spike', -1) }).rows).toHaveLength(1);
  });

  it('leans only when bullish rows outnumber bearish ones by two', () => {
    const even = chartRead({ bars, struct: struct('up'), profile: profile(101, 105, 110) });
    expect(even).toMatchObject({ score: 0, max: 2, bull: 1, bear: 1, lean: 'flat' });
    const bull = chartRead({ bars, struct: struct('up'), profile: profile(90, 95, 99), vwaps: [vwap(99)], depth: depth(30, 'ask-heavy') });
    expect(bull).toMatchObject({ score: 2, max: 4, lean: 'bull' });
    expect(bull.rows.map((r) => r.key)).toStrictEqual(['structure', 'value', 'vwap-week', 'book']);
    expect(bull.rows[3].label).toBe('Book within 2%');
  });

  it('is empty without a last close', () => {
    expect(chartRead({ bars: [], struct: struct('up') })).toStrictEqual({ score: 0, max: 0, bull: 0, bear: 0, lean: 'flat', rows: [] });
  });
});

describe('setup notes', () => {
  const cluster = (price: number, usd: number) => ({ price, usd }) as DepthCluster;
  const fmt = (p: number) => p.toFixed(2);
  const fmtUsd = (u: number) => `$${u / 1e6}M`;
  const long = { side: 1 as const, entry: 100, stop: 98, target: 106 };

  it('warns of asks at the entry and in the path, credits bids before the stop and the profile edges', () => {
    const notes = setupNotes(long, {
      clusters: { asks: [cluster(100.2, 1e6), cluster(103, 2e6)], bids: [cluster(99, 5e5)] },
      profile: { poc: 100.1, vah: 100.25, val: 95 } as VolumeProfile,
      fmt,
      fmtUsd,
    });
    expect(notes).toStrictEqual([
      { tone: 'warn', text: '$1M of asks rest at the entry (100.20): the breakout has to eat through them.' },
      { tone: 'warn', text: '$2M ask cluster at 103.00 sits between entry and target.' },
      { tone: 'good', text: '$0.5M bid cluster at 99.00 sits in front of the stop.' },
      { tone: 'info', text: 'Entry is at the volume POC (100.10): the most-traded price, expect chop.' },
      { tone: 'good', text: 'Entry lines up with the value-area high (100.25): a break here leaves the range.' },
    ]);
  });

  it('says the path is clear when the only opposing cluster is beyond the target, for shorts too', () => {
    const short = { side: -1 as const, entry: 100, stop: 102, target: 94 };
    expect(setupNotes(short, { clusters: { bids: [cluster(90, 1e6)], asks: [] }, fmt, fmtUsd })).toStrictEqual([
      { tone: 'good', text: 'No large bid cluster between entry and target.' },
    ]);
    expect(setupNotes(long, { clusters: { bids: [], asks: [] }, fmt, fmtUsd })).toStrictEqual([]);
    expect(setupNotes(null, { fmt, fmtUsd })).toStrictEqual([]);
  });
});

describe('liquidation levels', () => {
  // k 1: a pivot high of 20 at bar 1 and a pivot low of 10 at bar 3, each usable two bars on.
  const bars = candles([
    [15, 15, 14, 15], [15, 20, 15, 18], [18, 19, 12, 12], [12, 14, 10, 13], [13, 13, 11, 12], [12, 20.2, 12, 20], [20, 20.25, 19, 20],
  ]);

  it('drops a level reached after its pivot was confirmed and keeps the ones beyond it', () => {
    const levels = estimateLiquidationLevels(bars, 60, 1);
    const of = (side: string) => levels.filter((l) => l.side === side).map((l) => [l.lev, Number(l.price.toFixed(4))]);
    // 20 × (1 + 1/100 − 0.005) = 20.1 was reached by the 20.2 high; 50x at 20.3 was not
    expect(of('short')).toStrictEqual([[10, 21.9], [25, 20.7], [50, 20.3]]);
    expect(of('long')).toStrictEqual([[10, 9.05], [25, 9.65], [50, 9.85], [100, 9.95]]);
  });

  it('groups runs of three levels within 0.3 ATR of the run’s first, the side by majority', () => {
    const l = (price: number, side: 'long' | 'short'): LiqLevel => ({ price, lev: 10, side });
    const levels = [l(105, 'long'), l(100.25, 'long'), l(100, 'short'), l(101.1, 'long'), l(100.2, 'short'), l(101, 'long'), l(101.3, 'short'), l(101.2, 'short')];
    expect(clusterLiquidationLevels(levels, 1)).toStrictEqual([
      { price: (100 + 100.2 + 100.25) / 3, count: 3, side: 'short' },
      { price: (101 + 101.1 + 101.2 + 101.3) / 4, count: 4, side: 'short' },
    ]);
    expect(clusterLiquidationLevels(levels, NaN)).toStrictEqual([]);
  });
});

describe('thin or broken candle arrays', () => {
  const one = candles([[100, 101, 99, 100.5, 10]]);
  const flatBars = candles(Array.from({ length: 30 }, () => [5, 5, 5, 5, 1] as Row));
  const broken = candles([[100, 101, 99, 100, 1], [100, NaN, NaN, NaN, 1], [100, 102, 99, 101, 1], [101, 103, 100, 102, 1]]);

  it('reads a single candle without structure, spikes or patterns', () => {
    expect(marketStructure(one)).toStrictEqual({ swings: [], events: [], trend: 'range', lastEvent: null });
    expect(volumeAnalysis(one)).toMatchObject({ spikes: [], last: null, buyShare: null });
    expect(candlePatterns(one, [null])).toStrictEqual([]);
    expect(estimateLiquidationLevels(one, 60)).toStrictEqual([]);
    expect(volumeProfile(one, 4)).toMatchObject({ poc: 99.25, total: 10 });
    expect(chartRead({ bars: one, struct: marketStructure(one) }).rows[0].text).toBe('No clear trend yet');
  });

  it('reads a flat market as no profile and no patterns', () => {
    expect(volumeProfile(flatBars)).toBeNull();
    const vol = volumeAnalysis(flatBars, 20);
    expect(vol.spikes).toStrictEqual([]);
    expect(vol.last).toStrictEqual({ rvol: 1 });
    expect(candlePatterns(flatBars, vol.rvol)).toStrictEqual([]);
  });

  it('leaves a candle with missing prices out of the profile and the VWAP', () => {
    expect(volumeProfile(broken, 3)).toMatchObject({ lo: 99, hi: 103, total: 3 });
    const points = anchoredVwap(broken, 0);
    expect(points.map((p) => p.time)).toStrictEqual([0, 120, 180]);
    expect(points.every((p) => Number.isFinite(p.value) && Number.isFinite(p.upper))).toBe(true);
    expect(chartRead({ bars: [...broken, { time: 240, open: 1, high: NaN, low: NaN, close: NaN }] }).rows).toStrictEqual([]);
  });
});
