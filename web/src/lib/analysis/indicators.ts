// Indicator series over candle arrays. Every series has one entry per input; an entry that cannot
// be computed yet is null. A non-finite input counts as missing.

export interface Ohlc {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface Ohlcv extends Ohlc {
  volume?: number;
}

export type Series = (number | null)[];

export interface Pivot {
  time: number;
  confirm: number;
  price: number;
  type: 1 | -1;
}

export const INTERVAL_SECONDS: Readonly<Record<string, number>> = Object.freeze({
  '1m': 60,
  '5m': 300,
  '15m': 900,
  '30m': 1800,
  '1h': 3600,
  '2h': 7200,
  '4h': 14400,
  '1d': 86400,
  '1w': 604800,
  '1M': 2629746,
});

export const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const finiteOrNull = (v: number): number | null => (Number.isFinite(v) ? v : null);

/** Exponential average; seeded by the first value, shown from index n - 1. */
export function ema(values: readonly (number | null | undefined)[], n: number): Series {
  const out: Series = new Array(values.length).fill(null);
  const k = 2 / (n + 1);
  let run: number | null = null;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (!isNum(v)) continue;
    run = run === null ? v : run + k * (v - run);
    if (i >= n - 1) out[i] = run;
  }
  return out;
}

/** Wilder's smoothing: the mean of the first n values, then (previous × (n − 1) + value) / n. */
export function wilderAverage(values: readonly (number | null | undefined)[], n: number): Series {
  const out: Series = new Array(values.length).fill(null);
  if (!(n >= 1) || values.length < n) return out;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += isNum(values[i]) ? (values[i] as number) : NaN;
  let avg = sum / n;
  out[n - 1] = finiteOrNull(avg);
  for (let i = n; i < values.length; i++) {
    const v = values[i];
    avg = (avg * (n - 1) + (isNum(v) ? v : NaN)) / n;
    out[i] = finiteOrNull(avg);
  }
  return out;
}

export function trueRange(candles: readonly Ohlc[]): Series {
  return candles.map((c, i) => {
    const range = c.high - c.low;
    if (i === 0) return finiteOrNull(range);
    const prev = candles[i - 1].close;
    return finiteOrNull(Math.max(range, Math.abs(c.high - prev), Math.abs(c.low - prev)));
  });
}

export const atr = (candles: readonly Ohlc[], n = 14): Series => wilderAverage(trueRange(candles), n);

/** RSI of the closes; the first value is at index n. */
export function rsiSeries(closes: readonly (number | null | undefined)[], n = 14): Series {
  const out: Series = new Array(closes.length).fill(null);
  const gains: Series = [];
  const losses: Series = [];
  for (let i = 1; i < closes.length; i++) {
    const a = closes[i - 1];
    const b = closes[i];
    const change = isNum(a) && isNum(b) ? b - a : null;
    gains.push(change === null ? null : Math.max(change, 0));
    losses.push(change === null ? null : Math.max(-change, 0));
  }
  const avgGain = wilderAverage(gains, n);
  const avgLoss = wilderAverage(losses, n);
  for (let j = 0; j < gains.length; j++) {
    const g = avgGain[j];
    const l = avgLoss[j];
    if (g === null || l === null) continue;
    out[j + 1] = l === 0 ? 100 : 100 - 100 / (1 + g / l);
  }
  return out;
}

/** MACD (12, 26) minus its 9-period signal line. */
export function macdHistogram(closes: readonly (number | null | undefined)[]): Series {
  const fast = ema(closes, 12);
  const slow = ema(closes, 26);
  const line: Series = fast.map((f, i) => (f !== null && slow[i] !== null ? f - (slow[i] as number) : null));
  const out: Series = new Array(closes.length).fill(null);
  const first = line.findIndex((v) => v !== null);
  if (first < 0) return out;
  const signal = ema(line.slice(first), 9);
  for (let i = first; i < line.length; i++) {
    const l = line[i];
    const s = signal[i - first];
    if (l !== null && s !== null) out[i] = l - s;
  }
  return out;
}

/** Supertrend direction per bar: 1 up, -1 down, 0 before the ATR exists. */
export function supertrend(candles: readonly Ohlc[], n = 10, mult = 3): number[] {
  const range = atr(candles, n);
  const out: number[] = new Array(candles.length).fill(0);
  let upper = 0;
  let lower = 0;
  let dir = 1;
  let started = false;
  for (let i = 0; i < candles.length; i++) {
    const a = range[i];
    if (a === null) continue;
    const c = candles[i];
    const mid = (c.high + c.low) / 2;
    const basicUpper = mid + mult * a;
    const basicLower = mid - mult * a;
    if (!started) {
      upper = basicUpper;
      lower = basicLower;
      started = true;
    } else {
      const prevClose = candles[i - 1].close;
      if (basicUpper < upper || prevClose > upper) upper = basicUpper;
      if (basicLower > lower || prevClose < lower) lower = basicLower;
    }
    if (dir === 1 && c.close < lower) dir = -1;
    else if (dir === -1 && c.close > upper) dir = 1;
    out[i] = dir;
  }
  return out;
}

/**
 * Pivot highs and lows with k bars on each side: strictly beyond the k before, not exceeded by the
 * k after (so of equal extremes the first counts). Usable from the open of bar r + k plus the
 * delay, once the k-th bar after it has closed.
 */
export function findPivots(candles: readonly Ohlc[], k: number, confirmDelay: number): Pivot[] {
  const out: Pivot[] = [];
  for (let r = k; r + k < candles.length; r++) {
    const hi = candles[r].high;
    const lo = candles[r].low;
    let isHigh = isNum(hi);
    let isLow = isNum(lo);
    for (let j = r - k; j < r && (isHigh || isLow); j++) {
      if (!(candles[j].high < hi)) isHigh = false;
      if (!(candles[j].low > lo)) isLow = false;
    }
    for (let j = r + 1; j <= r + k && (isHigh || isLow); j++) {
      if (!(candles[j].high <= hi)) isHigh = false;
      if (!(candles[j].low >= lo)) isLow = false;
    }
    const confirm = candles[r + k].time + confirmDelay;
    if (isHigh) out.push({ time: candles[r].time, confirm, price: hi, type: 1 });
    if (isLow) out.push({ time: candles[r].time, confirm, price: lo, type: -1 });
  }
  return out;
}

/** Up to perSide confirmed highs and lows at `time`: the highs newest first, then the lows. */
export function recentPivots(pivots: readonly Pivot[], time: number, perSide: number): Pivot[] {
  const highs: Pivot[] = [];
  const lows: Pivot[] = [];
  for (let i = pivots.length - 1; i >= 0 && (highs.length < perSide || lows.length < perSide); i--) {
    const p = pivots[i];
    if (p.confirm > time) continue;
    if (p.type === 1) {
      if (highs.length < perSide) highs.push(p);
    } else if (lows.length < perSide) lows.push(p);
  }
  return [...highs, ...lows];
}

/** Index of the last candle closed at `time` (open + barSeconds <= time), -1 when none. */
export function lastClosedIndex(candles: readonly { time: number }[], barSeconds: number, time: number): number {
  let lo = 0;
  let hi = candles.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid].time + barSeconds <= time) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}
