// What the derivatives, open-interest and liquidation views show: number formats, the table
// order, the positioning read-outs and the liquidation split, as pure functions.
import type { FundingRow, Positioning } from './derivatives';
import type { LiquidationStats } from './stores/rules';
import { bandText, bands, coinPriceText, fixedText, signedFixed, significantBand, type Band } from './numberText';

export const DASH = '—';

// A figure that rounds to zero reads without its minus ("0.0000%", never "-0.0000%").
const fixed = fixedText;

// ---- derivatives table ----

/** rate8h as a percentage with four decimals. */
export const rateText = (rate: number | null): string => (rate === null ? DASH : `${fixed(rate * 100, 4)}%`);

/** Cell background: the bull or bear colour, up to 40 % at ±0.03 % per 8 h. */
export function rateTint(rate: number | null): string {
  if (rate === null) return 'transparent';
  const t = Math.max(-1, Math.min(1, rate / 0.0003));
  return t >= 0
    ? `color-mix(in srgb, var(--accent-bull) ${Math.round(t * 40)}%, transparent)`
    : `color-mix(in srgb, var(--accent-bear) ${Math.round(-t * 40)}%, transparent)`;
}

export const aprText = (pct: number | null): string => (pct === null ? DASH : `${fixed(pct, 1)}%`);

/** Open interest in the table: "$1.23B", "$456.7M", "$890K". */
const TABLE_OI: readonly Band[] = bands([
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 1],
  [0, 1e3, 'K', 0],
]);

export function oiText(usd: number | null): string {
  if (usd === null || !Number.isFinite(usd)) return DASH;
  return bandText(usd, TABLE_OI, { prefix: '$' });
}

export type SortKey = 'oi' | 'funding';

/** Descending by the key; rows without a value last, in their old order. */
export function sortFundingRows(rows: readonly FundingRow[], key: SortKey): FundingRow[] {
  const value = (r: FundingRow) => (key === 'oi' ? r.oiUsd : r.avg8h);
  return [...rows].sort((a, b) => {
    const x = value(a);
    const y = value(b);
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return y - x;
  });
}

// ---- positioning ----

const changePct = (now: number | null, then: number | null) =>
  now === null || then === null || then === 0 ? null : ((now - then) / then) * 100;

export interface LongShortRead {
  ratio: number | null;
  sharePct: number | null;
  /** Change against the ratio 24 points earlier; only with more than 24 points. */
  change: number | null;
}

export function longShortRead(series: Positioning['longShort']): LongShortRead {
  const ratio = series.at(-1)?.ratio ?? null;
  const then = series.length > 24 ? series[series.length - 25].ratio : null;
  return { ratio, sharePct: ratio === null ? null : (ratio / (1 + ratio)) * 100, change: changePct(ratio, then) };
}

export function oiRead(series: Positioning['oi']): { oi: number | null; change: number | null } {
  const oi = series.at(-1)?.oi ?? null;
  const then = series.length > 7 ? series[series.length - 8].oi : null;
  return { oi, change: changePct(oi, then) };
}

export const changeText = (change: number, span: string) => `${fixed(change, 1)}% vs ${span} ago`;

export interface TakerBar {
  t: number;
  /** Heights as shares (0…1) of the largest buy or sell volume of the bars shown. */
  buy: number;
  sell: number;
}

export function takerRead(series: Positioning['taker']): { buyShare: number | null; bars: TakerBar[] } {
  const last24 = series.slice(-24);
  let buy = 0;
  let sell = 0;
  for (const p of last24) {
    buy += p.buy ?? 0;
    sell += p.sell ?? 0;
  }
  const last48 = series.slice(-48);
  const max = Math.max(1, ...last48.map((p) => Math.max(p.buy ?? 0, p.sell ?? 0)));
  return {
    buyShare: buy + sell > 0 ? (buy / (buy + sell)) * 100 : null,
    bars: last48.map((p) => ({ t: p.t, buy: (p.buy ?? 0) / max, sell: (p.sell ?? 0) / max })),
  };
}

// ---- open-interest panel ----

/** "$1.23B", "$4.56M", "$7.8K", "$950". */
const PANEL_OI: readonly Band[] = bands([
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 2],
  [1e3, 1e3, 'K', 1],
  [0, 1, '', 0],
]);

export function panelOiText(usd: number | null | undefined): string {
  if (usd === null || usd === undefined || !Number.isFinite(usd)) return DASH;
  return bandText(usd, PANEL_OI, { prefix: '$' });
}

/** The payload's funding is in percent already. */
export function fundingPctText(pct: number | null | undefined): string {
  if (pct === null || pct === undefined || !Number.isFinite(pct)) return DASH;
  return `${signedFixed(pct, 4)}%`;
}

export function countdownText(nextMs: number | null | undefined, nowMs: number): string {
  if (nextMs === null || nextMs === undefined || !Number.isFinite(nextMs) || nextMs <= 0) return DASH;
  const left = nextMs - nowMs;
  if (left <= 0) return 'due';
  const h = Math.floor(left / 3_600_000);
  const m = Math.floor((left % 3_600_000) / 60_000);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

export type OiTrend = 'up' | 'down';

/** The trend mark after a new value: kept while the value repeats, none before a first value. */
export function nextOiTrend(previous: number | undefined, value: number, mark: OiTrend | undefined): OiTrend | undefined {
  if (previous === undefined || previous === value || !Number.isFinite(value)) return mark;
  return value > previous ? 'up' : 'down';
}

// ---- liquidations ----

export function liqShares(stats: Pick<LiquidationStats, 'total' | 'longCount' | 'shortCount'>): { long: number; short: number } {
  if (stats.total === 0) return { long: 50, short: 50 };
  return { long: (stats.longCount / stats.total) * 100, short: (stats.shortCount / stats.total) * 100 };
}

export interface LiqSymbolRow {
  symbol: string;
  long: number;
  short: number;
  longSize: number;
  shortSize: number;
}

/** The symbol with the most liquidations first. */
export function liqSymbolRows(bySymbol: LiquidationStats['bySymbol']): LiqSymbolRow[] {
  return Object.entries(bySymbol)
    .map(([symbol, s]) => ({ symbol, ...s }))
    .sort((a, b) => b.long + b.short - (a.long + a.short));
}

const LIQ_SIZES: readonly Band[] = [
  ...bands([
    [1e6, 1e6, 'M', 2],
    [1e3, 1e3, 'K', 1],
    [1, 1, '', 2],
  ]),
  significantBand(2),
];

export function liqSizeText(size: number): string {
  if (!Number.isFinite(size)) return DASH;
  return bandText(size, LIQ_SIZES);
}

/** Prices as the calculator and the liquidation list show them. */
export function priceText(price: number | null | undefined): string {
  if (price === null || price === undefined || !Number.isFinite(price)) return DASH;
  return coinPriceText(price);
}

export function ageText(ts: number, nowMs: number): string {
  const s = Math.max(0, Math.floor((nowMs - ts) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}
