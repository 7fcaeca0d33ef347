import { describe, expect, it } from 'vitest';
import {
  STRATEGY_DEFAULTS,
  buildLevelLadder,
  buildStrategyContext,
  cappedStopDistance,
  computeStrategySetup,
  evaluateSignals,
  pickLeverage,
  signalDirection,
  weekNumber,
  type SignalSnapshot,
  type StrategyParams,
} from './strategy';
import { runStrategyBacktest } from './backtest';
import { resampleCandles, syntheticHourlyCandles } from './previewCandles';
import { handContext, hours, level } from './testContext';

const params = (over: Partial<StrategyParams> = {}): StrategyParams => ({ ...STRATEGY_DEFAULTS, ...over });
const T = 86400 + 3600; // the first hourly bar of the hand contexts has closed

describe('signals', () => {
  it('weeks begin on Monday 00:00 UTC', () => {
    const sunday = Date.UTC(2024, 2, 17, 23, 59) / 1000;
    const monday = Date.UTC(2024, 2, 18) / 1000;
    expect(weekNumber(monday) - weekNumber(sunday)).toBe(1);
    expect(weekNumber(monday + 6 * 86400 + 86399)).toBe(weekNumber(monday));
  });

  it('reads the eight signals at the last closed bars, in order', () => {
    const ctx = handContext(hours([[100, 101, 99, 100]]));
    const s = evaluateSignals(ctx, T)!;
    expect(s).toMatchObject({ ready: true, px: 100, atr1: 1, bull: 8 });
    expect(s.list.map((x) => x.name)).toStrictEqual([
      'Daily close > EMA 50',
      '4h EMA 20 > EMA 50',
      'Price > 4h EMA 200',
      'Price > 1h EMA 200',
      '4h RSI > 50',
      '4h MACD histogram > 0',
      'Price > weekly open',
      '4h Supertrend up',
    ]);
    expect(evaluateSignals(handContext(hours([[100, 101, 99, 100]]), { bull: false }), T)).toMatchObject({ ready: true, bull: 0 });
  });

  it('is not ready when an input is missing, and absent before any bar has closed', () => {
    const ctx = handContext(hours([[100, 101, 99, 100]]));
    ctx.weekOpen.clear();
    ctx.st4 = [0];
    const s = evaluateSignals(ctx, T)!;
    expect(s.ready).toBe(false);
    expect(s.bull).toBeUndefined();
    expect(s.list.filter((x) => x.bull === null).map((x) => x.name)).toStrictEqual(['Price > weekly open', '4h Supertrend up']);
    expect(evaluateSignals(ctx, T - 1)).toBeNull();
  });

  it.each([
    [8, 8, 1],
    [8, 7, 0],
    [8, 1, 0],
    [8, 0, -1],
    [5, 5, 1],
    [5, 4, 0],
    [5, 3, -1],
  ])('needing %i, %i bullish signals give direction %i', (needSig, bull, dir) => {
    const s: SignalSnapshot = { ready: true, px: 1, bull, list: [] };
    expect(signalDirection(s, needSig)).toBe(dir);
  });

  it('gives no direction without a ready snapshot', () => {
    expect(signalDirection(null, 8)).toBe(0);
    expect(signalDirection({ ready: false, px: 1, list: [] }, 0)).toBe(0);
  });
});

describe('level ladder', () => {
  it('groups nearby pivots, scores weight, flips and round numbers, and keeps levels 1 % apart', () => {
    const ctx = handContext([], {
      pivD: [level(10010, 1), level(9000, -1), level(12000, 1), level(9500, -1, T + 1)],
      piv4: [level(10020, -1), level(10600, 1), level(9050, -1)],
    });
    // 10010 (D high) and 10020 (4h low) are within 0.25 %: weight 3.5, a flip (+1), 14 from 10,000 (+0.5).
    // 9000 scores 2 + 0.5 and pushes 9050 (1.5) out; 12000 is beyond 12 %; 9500 is not confirmed yet.
    expect(buildLevelLadder(ctx, T, 10000)).toStrictEqual([
      { price: 9000, score: 2.5, sources: 'D' },
      { price: (2 * 10010 + 1.5 * 10020) / 3.5, score: 5, sources: '4h+D' },
      { price: 10600, score: 1.5, sources: '4h' },
    ]);
  });

  it('never gives low-priced coins the round-number bonus', () => {
    const ctx = handContext([], { pivD: [level(1.5, 1)] });
    expect(buildLevelLadder(ctx, T, 1.4)).toStrictEqual([{ price: 1.5, score: 2, sources: 'D' }]);
  });
});

describe('leverage and stop', () => {
  it.each([
    // entry 64,000 with a 1h ATR of 400: a 4-ATR stop of 2.5 % gives 29x and stays uncut
    ['2.5 % stop', params(), 1600, 29, 1600],
    // 5 %: the raw 15x is raised to minLev 20 and the stop is cut to 3.825 %
    ['5 % stop', params(), 3200, 20, 2448],
    ['0.1 % stop is held at maxLev', params(), 64, 60, 64],
    ['fixed mode', params({ levMode: 'fixed', fixedLev: 10 }), 3200, 10, 3200],
  ])('%s', (_name, p, stop, lev, capped) => {
    expect(pickLeverage(64000, stop, p)).toBe(lev);
    expect(cappedStopDistance(64000, stop, lev, p)).toBeCloseTo(capped, 6);
  });
});

describe('live setup', () => {
  const bars = hours([[63000, 63100, 62900, 63000]]);

  it('builds the long order of the worked example at the level above', () => {
    const ctx = handContext(bars, { atr: 400, pivD: [level(64000, 1), level(60000, -1)] });
    const setup = computeStrategySetup(ctx, T, 63000, params());
    expect(setup.dir).toBe(1);
    expect(setup.above?.price).toBe(64000);
    expect(setup.below?.price).toBe(60000);
    expect(setup.order).toMatchObject({ side: 1, entry: 64000, stop: 62400, target: 68800, lev: 29, stopPct: 2.5, cut: false });
    expect(setup.order!.liq).toBeCloseTo(62113.1, 1);
  });

  it('cuts the stop when the clamp raises the leverage, keeping the target on the wanted stop', () => {
    const ctx = handContext(bars, { atr: 800, pivD: [level(64000, 1)] });
    const { order } = computeStrategySetup(ctx, T, 63000, params());
    expect(order).toMatchObject({ lev: 20, cut: true, target: 64000 + 3 * 3200 });
    expect(order!.stopPct).toBeCloseTo(3.825, 9);
  });

  it.each([
    ['a level scoring under strongMin', { atr: 400, pivD: [level(64300, 1)] }, params()],
    ['longs not allowed', { atr: 400, pivD: [level(64000, 1)] }, params({ allowLong: false })],
    ['an ATR of 0', { atr: 0, pivD: [level(64000, 1)] }, params()],
    ['a stop multiple of 0', { atr: 400, pivD: [level(64000, 1)] }, params({ slAtr: 0 })],
    ['a leverage past the maintenance margin', { atr: 400, pivD: [level(64000, 1)] }, params({ levMode: 'fixed', fixedLev: 250 })],
  ])('places no order with %s', (_name, hand, p) => {
    const setup = computeStrategySetup(handContext(bars, hand), T, 63000, p);
    expect(setup.dir).toBe(1);
    expect(setup.order).toBeNull();
  });
});

describe('short history', () => {
  it('is never ready with too few candles for the EMAs: no direction, no order, no replayed trades', () => {
    const hourly = syntheticHourlyCandles('BTC', 24 * 40, Date.UTC(2026, 0, 1));
    const ctx = buildStrategyContext(hourly.slice(-600), resampleCandles(hourly, 14400), resampleCandles(hourly, 86400));
    const last = ctx.h1.at(-1)!;
    const setup = computeStrategySetup(ctx, last.time + 3600, last.close, params());
    expect(setup.sig!.ready).toBe(false);
    expect(setup).toMatchObject({ dir: 0, order: null });
    expect(runStrategyBacktest(ctx, params({ needSig: 0 }))).toStrictEqual({ trades: [], open: null });
  });
});
