// Pairwise correlation of the streamed coins' daily log returns.
import { fixedText } from '../../lib/numberText';
import type { SeriesCandle } from '../../lib/stores/rules';

/** UTC day of the later candle -> ln(close / previous close); pairs with a missing or zero close are skipped. */
export function dailyLogReturns(candles: readonly SeriesCandle[]): Map<string, number> {
  const out = new Map<string, number>();
  for (let i = 1; i < candles.length; i++) {
    const prev = candles[i - 1].close;
    const close = candles[i].close;
    if (typeof prev !== 'number' || typeof close !== 'number' || prev === 0 || close === 0) continue;
    const r = Math.log(close / prev);
    const day = new Date(candles[i].time * 1000);
    if (!Number.isFinite(r) || Number.isNaN(day.getTime())) continue;
    out.set(day.toISOString().slice(0, 10), r);
  }
  return out;
}

export const MIN_COMMON_DAYS = 8;

/** Pearson's r over the days both series share; null with fewer than 8 such days or no spread. */
export function pairCorrelation(a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>): number | null {
  const xs: number[] = [];
  const ys: number[] = [];
  for (const [day, x] of a) {
    const y = b.get(day);
    if (y === undefined) continue;
    xs.push(x);
    ys.push(y);
  }
  const n = xs.length;
  if (n < MIN_COMMON_DAYS) return null;
  const mx = xs.reduce((s, v) => s + v, 0) / n;
  const my = ys.reduce((s, v) => s + v, 0) / n;
  let sxy = 0;
  let sxx = 0;
  let syy = 0;
  for (let i = 0; i < n; i++) {
    const dx = xs[i] - mx;
    const dy = ys[i] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  const den = Math.sqrt(sxx) * Math.sqrt(syy);
  return den === 0 ? null : sxy / den;
}

/** Row i, column j: r of symbols[i] with symbols[j]; a coin with itself is 1. */
export function correlationMatrix(
  symbols: readonly string[],
  daily: Readonly<Record<string, readonly SeriesCandle[] | undefined>>,
): (number | null)[][] {
  const returns = symbols.map((s) => dailyLogReturns(daily[s] ?? []));
  return symbols.map((_, i) => symbols.map((__, j) => (i === j ? 1 : pairCorrelation(returns[i], returns[j]))));
}

export function correlationRead(r: number | null): string {
  if (r === null) return 'not enough overlapping days yet';
  if (r >= 0.7) return 'moves strongly together';
  if (r >= 0.3) return 'tends to move together';
  if (r > -0.3) return 'little relationship';
  if (r > -0.7) return 'tends to move opposite';
  return 'moves strongly opposite';
}

export function correlationCellColor(r: number | null): string {
  if (r === null) return 'var(--bg-panel-raised)';
  const accent = r >= 0 ? 'var(--accent-bull)' : 'var(--accent-bear)';
  return `color-mix(in srgb, ${accent} ${Math.min(1, Math.abs(r)) * 75}%, var(--bg-panel-raised))`;
}

export const formatR = (r: number | null): string => (r === null ? '—' : fixedText(r, 2));

export interface NotablePair {
  a: string;
  b: string;
  r: number;
}

/** Over the pairs above the diagonal: the highest and the lowest r, the first found winning a tie. */
export function notablePairs(symbols: readonly string[], matrix: readonly (readonly (number | null)[])[]) {
  let most: NotablePair | null = null;
  let least: NotablePair | null = null;
  for (let i = 0; i < symbols.length; i++) {
    for (let j = i + 1; j < symbols.length; j++) {
      const r = matrix[i]?.[j] ?? null;
      if (r === null) continue;
      if (!most || r > most.r) most = { a: symbols[i], b: symbols[j], r };
      if (!least || r < least.r) least = { a: symbols[i], b: symbols[j], r };
    }
  }
  return { most, least };
}
