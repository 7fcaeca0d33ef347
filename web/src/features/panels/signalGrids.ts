// Cells, consensus and confluence of the timeframe, RSI and volume grids. Pure functions over the
// stores' per-coin entries, so the views only lay them out.
import { DASH, WAITING, signed } from '../../lib/dashboard';
import { INTERVALS } from '../../lib/stores/symbols';
import { bandText, bands, significantBand, type Band } from '../../lib/numberText';

export interface Cell {
  text: string;
  cls: string;
  title: string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Share of the reporting bar sizes that must agree; the same for bias and RSI. */
export const AGREEMENT = 0.66;
export const agreementNeeded = (reporting: number) => Math.ceil(AGREEMENT * reporting);
const MIN_REPORTING = 3;

// ---- timeframe bias ----

export interface BiasEntry {
  biasPct: number | null;
  direction: string;
}
export type BiasByInterval = Readonly<Record<string, BiasEntry | undefined>>;

export function biasCell(interval: string, entry: BiasEntry | undefined): Cell {
  if (!entry) return { text: '·', cls: 'pending', title: `${interval}: waiting for data` };
  const text = finite(entry.biasPct) ? signed(entry.biasPct, 2) + '%' : DASH;
  return { text, cls: entry.direction, title: `${interval} bias: ${text}` };
}

export interface Consensus {
  label: string;
  direction: 'bull' | 'bear' | 'mixed';
}

export function timeframeConsensus(entries: BiasByInterval | undefined): Consensus | null {
  if (!entries) return null;
  let reporting = 0;
  let bull = 0;
  let bear = 0;
  for (const interval of INTERVALS) {
    const e = entries[interval];
    if (!e) continue;
    reporting++;
    if (e.direction === 'bull') bull++;
    else if (e.direction === 'bear') bear++;
  }
  if (reporting < MIN_REPORTING) return null;
  if (bull === reporting) return { label: 'all bull', direction: 'bull' };
  if (bear === reporting) return { label: 'all bear', direction: 'bear' };
  const needed = agreementNeeded(reporting);
  if (bull >= needed) return { label: `${bull}/${reporting} bull`, direction: 'bull' };
  if (bear >= needed) return { label: `${bear}/${reporting} bear`, direction: 'bear' };
  return { label: 'mixed', direction: 'mixed' };
}

// ---- RSI ----

export const OVERBOUGHT = 70;
export const OVERSOLD = 30;

export type RsiZone = 'overbought' | 'oversold' | 'neutral' | 'pending';

export function rsiZone(value: number | null | undefined): RsiZone {
  if (!finite(value)) return 'pending';
  return value > OVERBOUGHT ? 'overbought' : value < OVERSOLD ? 'oversold' : 'neutral';
}

export function rsiCell(value: number | null | undefined): Cell {
  const cls = rsiZone(value);
  if (!finite(value)) return { text: DASH, cls, title: 'waiting for data' };
  return { text: String(Math.round(value)), cls, title: value.toFixed(1) };
}

export interface Confluence {
  label: 'overbought' | 'oversold';
  count: number;
  of: number;
}

export function rsiConfluence(values: Readonly<Record<string, number | null | undefined>> | undefined): Confluence | null {
  if (!values) return null;
  let reporting = 0;
  let over = 0;
  let under = 0;
  for (const interval of INTERVALS) {
    const zone = rsiZone(values[interval]);
    if (zone === 'pending') continue;
    reporting++;
    if (zone === 'overbought') over++;
    else if (zone === 'oversold') under++;
  }
  if (reporting < MIN_REPORTING) return null;
  const needed = agreementNeeded(reporting);
  if (over >= needed) return { label: 'overbought', count: over, of: reporting };
  if (under >= needed) return { label: 'oversold', count: under, of: reporting };
  return null;
}

export const confluenceText = (c: Confluence) => `${c.count}/${c.of} ${c.label}`;

// ---- volume ----

/** A ratio at or above this lights the bar (and the back end's spike flag). */
export const SPIKE_RATIO = 4;

const VOLUME_BANDS: readonly Band[] = [
  ...bands([
    [1e6, 1e6, 'M', 2],
    [1e3, 1e3, 'K', 2],
    [1, 1, '', 2],
  ]),
  significantBand(2),
];

export function formatVolume(v: number | null | undefined): string {
  if (!finite(v)) return DASH;
  return bandText(v, VOLUME_BANDS);
}

export interface VolumeEntry {
  recentVolume: number | null;
  baselineVolume: number | null;
  spike: boolean;
  warming: boolean;
}

export interface VolumeRow {
  last: string;
  baseline: string;
  warming: boolean;
  ratio: string;
  spike: boolean;
}

export function volumeRow(entry: VolumeEntry | undefined): VolumeRow {
  if (!entry) return { last: WAITING, baseline: DASH, warming: false, ratio: DASH, spike: false };
  const { recentVolume: recent, baselineVolume: base } = entry;
  const warming = entry.warming === true;
  const ratio = !warming && finite(recent) && finite(base) && base > 0 ? (recent / base).toFixed(1) + 'x' : DASH;
  return {
    last: formatVolume(recent),
    baseline: warming ? 'warming up' : formatVolume(base),
    warming,
    ratio,
    spike: entry.spike === true,
  };
}

export interface TrendBar {
  heightPct: number;
  hot: boolean;
}

/** One bar per recorded ratio, scaled to the largest (never to less than 1). */
export function trendBars(history: readonly number[] | undefined): TrendBar[] {
  const ratios = (history ?? []).filter(finite);
  const top = Math.max(1, ...ratios);
  return ratios.map((r) => ({ heightPct: Math.max(10, (r / top) * 100), hot: r >= SPIKE_RATIO }));
}
