// Hand-built strategy contexts for the tests: every indicator is a constant chosen so that all
// eight signals read bullish (or bearish), and the ladder comes only from the pivots given.
import type { Ohlcv, Pivot } from './indicators';
import { weekNumber, type StrategyContext } from './strategy';

export interface HandContext {
  bull?: boolean;
  atr?: number;
  pivD?: Pivot[];
  piv4?: Pivot[];
}

export const level = (price: number, type: 1 | -1 = 1, confirm = 0): Pivot => ({ time: 0, confirm, price, type });

/** A context over the given hourly bars; the 4h and daily frames close before the first of them. */
export function handContext(h1: Ohlcv[], { bull = true, atr = 1, pivD = [], piv4 = [] }: HandContext = {}): StrategyContext {
  const under = bull ? -1e12 : 1e12; // every "price > x" test reads `bull`
  const one: Ohlcv[] = [{ time: 0, open: 1, high: 1, low: 1, close: bull ? 2 : 0 }];
  const weekOpen = new Map<number, number>();
  for (const c of h1) for (const t of [c.time, c.time + 3600]) weekOpen.set(weekNumber(t), under);
  return {
    h1,
    h4: one,
    d1: one,
    e200_1: h1.map(() => under),
    atr1: h1.map(() => atr),
    e20_4: [bull ? 2 : 0],
    e50_4: [1],
    e200_4: [under],
    rsi4: [bull ? 60 : 40],
    macd4: [bull ? 1 : -1],
    st4: [bull ? 1 : -1],
    e50_d: [1],
    pivD,
    piv4,
    weekOpen,
  };
}

/** Hourly bars from (open, high, low, close) rows, starting one day after the epoch. */
export const hours = (rows: readonly (readonly [number, number, number, number])[], start = 86400): Ohlcv[] =>
  rows.map(([open, high, low, close], i) => ({ time: start + i * 3600, open, high, low, close, volume: 1 }));
