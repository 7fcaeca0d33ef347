import { describe, expect, it } from 'vitest';
import { backtestStats, runStrategyBacktest, type BacktestTrade } from './backtest';
import { STRATEGY_DEFAULTS, type StrategyParams } from './strategy';
import { handContext, hours, level } from './testContext';

type Row = readonly [number, number, number, number];

// Risk 1 (1 ATR, fixed 10x leaves it uncut), target 2 above the fill, no costs unless asked.
const base: StrategyParams = { ...STRATEGY_DEFAULTS, slAtr: 1, tpR: 2, strongMin: 2, levMode: 'fixed', fixedLev: 10, feeSide: 0, slipSide: 0 };
const START = 86400;
const at = (bar: number) => START + bar * 3600;
// Two quiet bars at 100; the second derives a long at the daily high 101 (a short at the low 99).
const SETUP: Row[] = [
  [100, 100.5, 99.5, 100],
  [100, 100.5, 99.5, 100],
];
const flat = (n: number, row: Row): Row[] => new Array(n).fill(row);

function replay(rows: Row[], p: Partial<StrategyParams> = {}, bull = true) {
  const ctx = handContext(hours([...SETUP, ...rows], START), { bull, pivD: [bull ? level(101, 1) : level(99, -1)] });
  return runStrategyBacktest(ctx, { ...base, ...p });
}

describe('backtest rules', () => {
  it.each<[string, Row[], Partial<StrategyParams>, Partial<BacktestTrade>]>([
    ['fills at the level and exits at the target', [[100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 101, 103]], {},
      { why: 'target', entry: 101, exit: 103, stop: 100, target: 103, R: 2, entryTime: at(2), exitTime: at(3), lev: 10 }],
    ['a bar that gaps over the level fills at its open', [[101.6, 102, 101.5, 101.8], [101.8, 101.9, 100.5, 100.8]], {},
      { why: 'stop', entry: 101.6, exit: 100.6, R: -1 }],
    ['a fill that closes beyond the stop is stopped on the same bar', [[100.5, 101.2, 99.8, 99.9]], {},
      { why: 'stop', entry: 101, exit: 100, entryTime: at(2), exitTime: at(2), R: -1 }],
    ['a bar touching both stop and target exits at the stop', [[100.2, 101.3, 100.1, 101.1], [101.1, 103.5, 99.9, 101]], {},
      { why: 'stop', exit: 100, R: -1 }],
    ['an unfilled order is dropped and derived again from the next bar', [[100, 100.8, 99.5, 100], [100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 101, 103]], {},
      { why: 'target', entryTime: at(3) }],
    ['after the break-even move a stop-out is "break-even" at +0.1 R',
      [[100.2, 101.3, 100.1, 101.2], [101.2, 102.1, 101.15, 102], [102, 102.05, 101, 101.5]], { beR: 1 },
      { why: 'break-even', exit: 101.1 }],
    ['closes at the bar close after maxDays', [[100.2, 101.5, 100.1, 101.2], ...flat(24, [101.2, 101.6, 100.6, 101.3])], { maxDays: 1 },
      { why: 'time', exit: 101.3, exitTime: at(2) + 86400 }],
    ['fees and slippage cost 2 × 0.075 % of the fill in R', [[100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 101, 103]],
      { feeSide: 0.00055, slipSide: 0.0002 }, { why: 'target' }],
  ])('%s', (_name, rows, p, want) => {
    const { trades, open } = replay(rows, p);
    expect(open).toBeNull();
    expect(trades).toHaveLength(1);
    expect(trades[0]).toMatchObject(want);
  });

  it('computes R net of costs and around the break-even stop', () => {
    const fees = replay([[100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 101, 103]], { feeSide: 0.00055, slipSide: 0.0002 });
    expect(fees.trades[0].R).toBeCloseTo(2 - 2 * 0.00075 * 101, 12);
    const be = replay([[100.2, 101.3, 100.1, 101.2], [101.2, 102.1, 101.15, 102], [102, 102.05, 101, 101.5]], { beR: 1 });
    expect(be.trades[0].R).toBeCloseTo(0.1, 12);
  });

  it('mirrors everything for shorts', () => {
    const { trades } = replay([[99.8, 99.9, 98.5, 98.8], [98.8, 99, 96.5, 97]], {}, false);
    expect(trades).toHaveLength(1);
    expect(trades[0]).toMatchObject({ side: -1, entry: 99, stop: 100, target: 97, exit: 97, why: 'target', R: 2 });
  });

  it('keeps the position still open after the last bar', () => {
    const { trades, open } = replay([[100.2, 101.5, 100.1, 101.2]]);
    expect(trades).toStrictEqual([]);
    expect(open).toMatchObject({ d: 1, e: 101, sl: 100, tp: 103, risk: 1, r0: 1, t: at(2), be: false });
  });

  it('does not trade a level crossed within coolHrs; a crossing exactly 24 h old still blocks', () => {
    // The stop-out bar (bar 3) crosses 101 again; a probe to 101.5 fills only if an order waits for it.
    const stopped: Row[] = [[100.2, 101.3, 100.1, 101.2], [101, 101.1, 99.9, 100]];
    const quiet: Row = [100, 100.4, 99.6, 100];
    const probe: Row = [100.5, 101.5, 100.4, 101.2];
    // 24 quiet bars: the bar at 24 h is still blocked, so nothing waits for the probe after it.
    expect(replay([...stopped, ...flat(24, quiet), probe]).open).toBeNull();
    // One more quiet bar lets an order be placed, and the probe fills it.
    expect(replay([...stopped, ...flat(25, quiet), probe]).open).toMatchObject({ e: 101, t: at(4 + 25) });
  });

  it.each<[string, Partial<StrategyParams>, number]>([
    ['an ATR of 0', {}, 0],
    ['a stop multiple of 0', { slAtr: 0 }, 1],
    ['a leverage beyond 1 / mmr', { fixedLev: 250 }, 1],
  ])('places no order with %s', (_name, p, atr) => {
    const ctx = handContext(hours([...SETUP, [100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 99, 103]], START), { atr, pivD: [level(101, 1)] });
    expect(runStrategyBacktest(ctx, { ...base, ...p })).toStrictEqual({ trades: [], open: null });
  });

  it('skips levels under strongMin and sides that are not allowed', () => {
    const rows: Row[] = [[100.2, 101.5, 100.1, 101.2], [101.2, 103.5, 101, 103]];
    expect(replay(rows, { strongMin: 2.5 }).trades).toStrictEqual([]);
    expect(replay(rows, { allowLong: false }).trades).toStrictEqual([]);
    expect(replay(rows, { needSig: 9 }).trades).toStrictEqual([]);
  });
});

describe('backtest statistics', () => {
  const trades = (...rs: number[]) => rs.map((R) => ({ R }) as BacktestTrade);

  it.each([
    ['mixed', trades(2, -1, -1, 3), { n: 4, winRate: 0.5, totalR: 3, avgR: 0.75, pf: 2.5, maxDD: 2 }],
    ['no losing trade', trades(1, 2), { n: 2, winRate: 1, totalR: 3, avgR: 1.5, pf: null, maxDD: 0 }],
    ['a zero trade counts as no win and no loss', trades(0, 1), { winRate: 0.5, pf: null, maxDD: 0 }],
    ['drawdown from the start', trades(-1, -2, 4), { maxDD: 3, pf: 4 / 3 }],
  ])('%s', (_name, list, want) => {
    expect(backtestStats(list)).toMatchObject(want);
  });

  it('is null without trades', () => {
    expect(backtestStats([])).toBeNull();
  });
});
