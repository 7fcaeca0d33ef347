// The Movers table: the streamed coins' 1-hour, 24-hour and 7-day moves and 45-day extremes.
import type { SeriesCandle } from '../../lib/stores/rules';
import { coinPriceText, signedFixed } from '../../lib/numberText';

export interface MoverRow {
  symbol: string;
  price: number | null;
  change1h: number | null;
  change24h: number | null;
  change7d: number | null;
  isHigh: boolean;
  isLow: boolean;
}

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const candleChange = (c: SeriesCandle | undefined): number | null => {
  const open = finite(c?.open);
  const close = finite(c?.close);
  return open === null || open === 0 || close === null ? null : ((close - open) / open) * 100;
};

/** The seven finished days before today, compounded; null when none has a change. */
export function compoundedChange(daily: readonly SeriesCandle[]): number | null {
  const changes = daily
    .slice(-8, -1)
    .map(candleChange)
    .filter((p): p is number => p !== null);
  if (changes.length === 0) return null;
  return (changes.reduce((acc, p) => acc * (1 + p / 100), 1) - 1) * 100;
}

/** Today's high and low against the earlier days kept; with no earlier day there is nothing to beat. */
export function extremes(daily: readonly SeriesCandle[]): { isHigh: boolean; isLow: boolean } {
  const last = daily.at(-1);
  const earlier = daily.slice(0, -1);
  const highs = earlier.map((c) => finite(c.high)).filter((v): v is number => v !== null);
  const lows = earlier.map((c) => finite(c.low)).filter((v): v is number => v !== null);
  const high = finite(last?.high);
  const low = finite(last?.low);
  return {
    isHigh: high !== null && highs.length > 0 && high >= Math.max(...highs),
    isLow: low !== null && lows.length > 0 && low <= Math.min(...lows),
  };
}

export function moverRow(
  symbol: string,
  daily: readonly SeriesCandle[] = [],
  hourly: readonly SeriesCandle[] = [],
  change24h: unknown = null,
): MoverRow {
  return {
    symbol,
    price: finite(daily.at(-1)?.close),
    change1h: candleChange(hourly.at(-1)),
    change24h: finite(change24h),
    change7d: compoundedChange(daily),
    ...extremes(daily),
  };
}

export type MoverKey = 'change1h' | 'change24h' | 'change7d';
export interface MoverSort {
  key: MoverKey;
  dir: 'asc' | 'desc';
}

export const MOVER_COLUMNS: readonly { key: MoverKey; label: string }[] = [
  { key: 'change1h', label: '1h' },
  { key: 'change24h', label: '24h' },
  { key: 'change7d', label: '7d' },
];

export const nextMoverSort = (current: MoverSort, key: MoverKey): MoverSort =>
  current.key === key ? { key, dir: current.dir === 'asc' ? 'desc' : 'asc' } : { key, dir: 'desc' };

export function sortMovers(rows: readonly MoverRow[], { key, dir }: MoverSort): MoverRow[] {
  const sign = dir === 'asc' ? 1 : -1;
  return [...rows].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return (x - y) * sign;
  });
}

export interface MoverSummary {
  avg24h: number;
  up: number;
  down: number;
  gainer: MoverRow;
  loser: MoverRow;
  highs: number;
  lows: number;
}

/** Null when no coin has a 24-hour change; ties go to the first coin in list order. */
export function moverSummary(rows: readonly MoverRow[]): MoverSummary | null {
  const known = rows.filter((r) => r.change24h !== null);
  if (known.length === 0) return null;
  let gainer = known[0];
  let loser = known[0];
  for (const r of known) {
    if (r.change24h! > gainer.change24h!) gainer = r;
    if (r.change24h! < loser.change24h!) loser = r;
  }
  return {
    avg24h: known.reduce((s, r) => s + r.change24h!, 0) / known.length,
    up: known.filter((r) => r.change24h! > 0).length,
    down: known.filter((r) => r.change24h! < 0).length,
    gainer,
    loser,
    highs: rows.filter((r) => r.isHigh).length,
    lows: rows.filter((r) => r.isLow).length,
  };
}

export const plural = (count: number, word: string): string => `${count} ${word}${count === 1 ? '' : 's'}`;

export const formatMoverPrice = (v: number | null): string => coinPriceText(v);

export const formatMoverChange = (v: number | null): string => (v === null ? '—' : `${signedFixed(v, 2, '-', '+')}%`);
