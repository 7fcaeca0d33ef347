// Price action and volume read from one candle array: swing structure with breaks, a volume
// profile, anchored VWAPs, relative volume and spikes, two candle patterns, a plain-language read,
// remarks on the strategy's order and estimated liquidation levels. No state, no fetching; the
// last candle is the one still forming.
import { atr, findPivots, isNum, type Ohlcv } from './indicators';
import { signedFixed } from '../numberText';
import type { DepthCluster, DepthSummary, SideClusters } from './depth';
import type { PendingOrder } from './strategy';

export interface Swing {
  i: number;
  knownAt: number;
  time: number;
  price: number;
  kind: 'H' | 'L';
  label: 'H' | 'HH' | 'LH' | 'L' | 'HL' | 'LL';
}

export interface StructureEvent {
  i: number;
  time: number;
  dir: 1 | -1;
  kind: 'BOS' | 'CHoCH';
  price: number;
}

export type Trend = 'up' | 'down' | 'range';

export interface MarketStructure {
  swings: Swing[];
  events: StructureEvent[];
  trend: Trend;
  lastEvent: StructureEvent | null;
}

export interface ProfileRow {
  lo: number;
  hi: number;
  price: number;
  vol: number;
  up: number;
}

export interface VolumeProfile {
  lo: number;
  hi: number;
  size: number;
  total: number;
  max: number;
  rows: ProfileRow[];
  poc: number;
  vah: number;
  val: number;
}

export interface VwapPoint {
  time: number;
  value: number;
  upper: number;
  lower: number;
}

export type VwapPeriod = 'day' | 'week' | 'month';

export interface VwapPeriodEntry {
  key: string;
  label: string;
  period: VwapPeriod;
}

export interface VwapLine extends VwapPeriodEntry {
  points: VwapPoint[];
}

export interface VolumeSpike {
  i: number;
  time: number;
  rvol: number;
  kind: 'climax' | 'absorption' | 'spike';
  dir: 1 | -1;
}

export interface VolumeAnalysis {
  rvol: (number | null)[];
  spikes: VolumeSpike[];
  last: { rvol: number | null } | null;
  buyShare: number | null;
}

export interface PatternHit {
  i: number;
  time: number;
  kind: 'engulf' | 'pin';
  dir: 1 | -1;
}

export type Tone = 'bull' | 'bear' | 'flat';

export interface ReadRow {
  key: string;
  label: string;
  text: string;
  tone: Tone;
}

export interface ChartRead {
  score: number;
  max: number;
  bull: number;
  bear: number;
  lean: Tone;
  rows: ReadRow[];
}

export interface SetupNote {
  tone: 'warn' | 'good' | 'info';
  text: string;
}

export interface LiqLevel {
  price: number;
  lev: number;
  side: 'long' | 'short';
}

export interface LiqCluster {
  price: number;
  count: number;
  side: 'long' | 'short';
}

const volumeOf = (c: Ohlcv): number => (isNum(c.volume) ? c.volume : 0);

/** Mean of values index − n + 1 .. index; null before n values exist. */
export function simpleAverage(values: readonly number[], n: number, index: number): number | null {
  if (n < 1 || index + 1 < n || index >= values.length) return null;
  let sum = 0;
  for (let i = index - n + 1; i <= index; i++) sum += values[i];
  return sum / n;
}

/** Swing highs and lows with k bars each side; of equal extremes the first one counts. */
export function findSwings(candles: readonly Ohlcv[], k = 5): Swing[] {
  const out: Swing[] = [];
  for (let s = k; s + k < candles.length; s++) {
    const hi = candles[s].high;
    const lo = candles[s].low;
    let isHigh = isNum(hi);
    let isLow = isNum(lo);
    for (let j = s - k; j <= s + k && (isHigh || isLow); j++) {
      if (j === s) continue;
      const c = candles[j];
      if (c.high > hi || (j < s && c.high === hi)) isHigh = false;
      if (c.low < lo || (j < s && c.low === lo)) isLow = false;
    }
    const base = { i: s, knownAt: s + k, time: candles[s].time };
    if (isHigh) out.push({ ...base, price: hi, kind: 'H', label: 'H' });
    if (isLow) out.push({ ...base, price: lo, kind: 'L', label: 'L' });
  }
  return out;
}

export function marketStructure(candles: readonly Ohlcv[], k = 5): MarketStructure {
  const swings = findSwings(candles, k);
  let prevHigh: Swing | null = null;
  let prevLow: Swing | null = null;
  for (const s of swings) {
    if (s.kind === 'H') {
      s.label = prevHigh === null ? 'H' : s.price > prevHigh.price ? 'HH' : 'LH';
      prevHigh = s;
    } else {
      s.label = prevLow === null ? 'L' : s.price > prevLow.price ? 'HL' : 'LL';
      prevLow = s;
    }
  }
  // Swings come in bar order, and knownAt = i + k keeps that order.
  const events: StructureEvent[] = [];
  let trend: Trend = 'range';
  let high: { s: Swing; broken: boolean } | null = null;
  let low: { s: Swing; broken: boolean } | null = null;
  let next = 0;
  for (let f = 0; f < candles.length - 1; f++) {
    while (next < swings.length && swings[next].knownAt <= f) {
      const s = swings[next++];
      if (s.kind === 'H') high = { s, broken: false };
      else low = { s, broken: false };
    }
    const close = candles[f].close;
    if (high && !high.broken && close > high.s.price) {
      high.broken = true;
      events.push({ i: f, time: candles[f].time, dir: 1, kind: trend === 'down' ? 'CHoCH' : 'BOS', price: high.s.price });
      trend = 'up';
    }
    if (low && !low.broken && close < low.s.price) {
      low.broken = true;
      events.push({ i: f, time: candles[f].time, dir: -1, kind: trend === 'up' ? 'CHoCH' : 'BOS', price: low.s.price });
      trend = 'down';
    }
  }
  return { swings, events, trend, lastEvent: events.at(-1) ?? null };
}

const isBar = (c: Ohlcv) => isNum(c.high) && isNum(c.low) && isNum(c.open) && isNum(c.close);

/** Volume by price with its point of control and the value area holding valueShare of it. */
export function volumeProfile(candles: readonly Ohlcv[], rows = 60, valueShare = 0.7): VolumeProfile | null {
  const bars = candles.filter(isBar);
  if (bars.length === 0 || !(rows >= 1)) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of bars) {
    lo = Math.min(lo, c.low);
    hi = Math.max(hi, c.high);
  }
  if (!(hi > lo)) return null;
  const size = (hi - lo) / rows;
  const out: ProfileRow[] = Array.from({ length: rows }, (_, r) => ({
    lo: lo + r * size,
    hi: lo + (r + 1) * size,
    price: lo + (r + 0.5) * size,
    vol: 0,
    up: 0,
  }));
  const rowOf = (p: number) => Math.min(rows - 1, Math.max(0, Math.floor((p - lo) / size)));
  let total = 0;
  for (const c of bars) {
    const v = volumeOf(c);
    if (!(v > 0)) continue;
    const a = rowOf(c.low);
    const b = rowOf(c.high);
    const share = v / (b - a + 1);
    for (let r = a; r <= b; r++) {
      out[r].vol += share;
      if (c.close >= c.open) out[r].up += share;
    }
    total += v;
  }
  if (total === 0) return null;
  let poc = 0;
  for (let r = 1; r < rows; r++) if (out[r].vol > out[poc].vol) poc = r;
  let top = poc;
  let bottom = poc;
  let held = out[poc].vol;
  while (held < valueShare * total && top - bottom + 1 < rows) {
    const up = top + 1 < rows ? out[top + 1].vol : -1;
    const down = bottom - 1 >= 0 ? out[bottom - 1].vol : -1;
    if (up >= down) held += out[++top].vol;
    else held += out[--bottom].vol;
  }
  return { lo, hi, size, total, max: out[poc].vol, rows: out, poc: out[poc].price, vah: out[top].hi, val: out[bottom].lo };
}

/** Start of the UTC day, Monday-based week or month holding `time`. */
export function periodStart(time: number, period: string): number {
  const day = Math.floor(time / 86400);
  if (period === 'month') {
    const d = new Date(day * 86400_000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
  }
  if (period === 'week') return (day - ((((day + 3) % 7) + 7) % 7)) * 86400;
  return day * 86400;
}

/** VWAP of the typical price from `anchorTime` on, with one-sigma bands. */
export function anchoredVwap(candles: readonly Ohlcv[], anchorTime: number): VwapPoint[] {
  const out: VwapPoint[] = [];
  let pw = 0;
  let p2w = 0;
  let w = 0;
  for (const c of candles) {
    if (c.time < anchorTime || !isBar(c)) continue;
    const p = (c.high + c.low + c.close) / 3;
    const v = volumeOf(c);
    if (v > 0) {
      pw += p * v;
      p2w += p * p * v;
      w += v;
    }
    if (w > 0) {
      const value = pw / w;
      const sigma = Math.sqrt(Math.max(0, p2w / w - value * value));
      out.push({ time: c.time, value, upper: value + sigma, lower: value - sigma });
    }
  }
  return out;
}

export function vwapPeriodsFor(intervalSeconds: number): VwapPeriodEntry[] {
  const day: VwapPeriodEntry = { key: 'day', label: 'Day VWAP', period: 'day' };
  const week: VwapPeriodEntry = { key: 'week', label: 'Week VWAP', period: 'week' };
  const month: VwapPeriodEntry = { key: 'month', label: 'Month VWAP', period: 'month' };
  if (intervalSeconds <= 900) return [day, week];
  if (intervalSeconds <= 3600) return [week, month];
  if (intervalSeconds <= 14400) return [month];
  return [];
}

/** The interval's VWAPs, each anchored at the start of the last candle's period. */
export function periodVwaps(candles: readonly Ohlcv[], intervalSeconds: number): VwapLine[] {
  const last = candles.at(-1);
  if (!last) return [];
  return vwapPeriodsFor(intervalSeconds).map((e) => ({ ...e, points: anchoredVwap(candles, periodStart(last.time, e.period)) }));
}

/** Relative volume against the n bars before, spikes on closed bars, and the recent up-bar share. */
export function volumeAnalysis(candles: readonly Ohlcv[], n = 20, spikeRvol = 2.5): VolumeAnalysis {
  const vols = candles.map(volumeOf);
  const rvol: (number | null)[] = new Array(candles.length).fill(null);
  for (let g = n; g < candles.length; g++) {
    const avg = simpleAverage(vols, n, g - 1);
    if (avg !== null && avg > 0) rvol[g] = vols[g] / avg;
  }
  const range = atr(candles, 14);
  const spikes: VolumeSpike[] = [];
  const last = candles.length - 1;
  for (let g = n; g < last; g++) {
    const r = rvol[g];
    if (r === null || r < spikeRvol) continue;
    const c = candles[g];
    const span = c.high - c.low;
    const a = g > 0 ? range[g - 1] : null;
    const kind = a !== null && span >= 1.5 * a ? 'climax' : a !== null && span <= 0.7 * a ? 'absorption' : 'spike';
    spikes.push({ i: g, time: c.time, rvol: r, kind, dir: c.close >= c.open ? 1 : -1 });
  }
  const closed = last - 1;
  if (closed < n) return { rvol, spikes, last: null, buyShare: null };
  let upVol = 0;
  let total = 0;
  for (let i = closed - n + 1; i <= closed; i++) {
    total += vols[i];
    if (candles[i].close >= candles[i].open) upVol += vols[i];
  }
  return { rvol, spikes, last: { rvol: rvol[closed] }, buyShare: total > 0 ? upVol / total : null };
}

/** Engulfing and pin bars among the recent closed bars with at least average volume. */
export function candlePatterns(candles: readonly Ohlcv[], rvol: readonly (number | null)[], lookback = 150): PatternHit[] {
  const out: PatternHit[] = [];
  const last = candles.length - 1;
  for (let o = Math.max(1, last - lookback); o < last; o++) {
    const c = candles[o];
    const p = candles[o - 1];
    const range = c.high - c.low;
    if (!(range > 0) || (rvol[o] ?? 0) < 1) continue;
    const body = Math.abs(c.close - c.open);
    const prevBody = Math.abs(p.close - p.open);
    const upperWick = c.high - Math.max(c.open, c.close);
    const lowerWick = Math.min(c.open, c.close) - c.low;
    const smallBody = body <= 0.3 * range;
    let hit: Pick<PatternHit, 'kind' | 'dir'> | null = null;
    if (c.close > c.open && p.close < p.open && c.close >= p.open && c.open <= p.close && body > prevBody) {
      hit = { kind: 'engulf', dir: 1 };
    } else if (c.close < c.open && p.close > p.open && c.close <= p.open && c.open >= p.close && body > prevBody) {
      hit = { kind: 'engulf', dir: -1 };
    } else if (lowerWick >= 0.6 * range && smallBody) {
      hit = { kind: 'pin', dir: 1 };
    } else if (upperWick >= 0.6 * range && smallBody) {
      hit = { kind: 'pin', dir: -1 };
    }
    if (hit) out.push({ i: o, time: c.time, ...hit });
  }
  return out;
}

export interface ChartReadInput {
  bars: readonly Ohlcv[];
  struct?: MarketStructure | null;
  profile?: VolumeProfile | null;
  vwaps?: readonly VwapLine[] | null;
  vol?: VolumeAnalysis | null;
  depth?: DepthSummary | null;
}

const SPIKE_WORDS: Readonly<Record<VolumeSpike['kind'], string>> = {
  climax: 'Climax bar',
  absorption: 'Absorption (big volume, small range)',
  spike: 'Volume spike',
};

const SPIKE_RECENT_BARS = 12;

function structureRow(struct: MarketStructure, lastIndex: number): ReadRow {
  const e = struct.lastEvent;
  let suffix = '';
  if (e) {
    const n = lastIndex - e.i;
    suffix = ` · ${e.kind} ${e.dir === 1 ? 'up' : 'down'} ${n} ${n === 1 ? 'bar' : 'bars'} ago`;
  }
  if (struct.trend === 'up') return { key: 'structure', label: 'Structure', text: `Uptrend (higher highs, higher lows)${suffix}`, tone: 'bull' };
  if (struct.trend === 'down') return { key: 'structure', label: 'Structure', text: `Downtrend (lower highs, lower lows)${suffix}`, tone: 'bear' };
  return { key: 'structure', label: 'Structure', text: 'No clear trend yet', tone: 'flat' };
}

function valueRow(profile: VolumeProfile, price: number): ReadRow {
  const row = (text: string, tone: Tone): ReadRow => ({ key: 'value', label: 'Value area', text, tone });
  if (price > profile.vah) return row('Trading above the value area (buyers accepting higher prices)', 'bull');
  if (price < profile.val) return row('Trading below the value area (sellers accepting lower prices)', 'bear');
  return row(`Inside the value area · ${price >= profile.poc ? 'above' : 'below'} the POC`, 'flat');
}

function volumeRow(vol: VolumeAnalysis): ReadRow | null {
  const rvol = vol.last?.rvol;
  if (!isNum(rvol)) return null;
  const word = rvol >= 2 ? 'very high' : rvol >= 1.3 ? 'above average' : rvol <= 0.6 ? 'quiet' : 'normal';
  const share = vol.buyShare;
  const tail = isNum(share) ? ` · ${Math.round(share * 100)}% of recent volume in up-bars` : '';
  const tone: Tone = isNum(share) && share > 0.57 ? 'bull' : isNum(share) && share < 0.43 ? 'bear' : 'flat';
  return { key: 'volume', label: 'Volume', text: `Last bar ${rvol.toFixed(1)}× average (${word})${tail}`, tone };
}

/** A plain-language read of the chart, scored by how many rows lean each way. */
export function chartRead({ bars, struct, profile, vwaps, vol, depth }: ChartReadInput): ChartRead {
  const lastIndex = bars.length - 1;
  const price = bars[lastIndex]?.close;
  if (!isNum(price)) return { score: 0, max: 0, bull: 0, bear: 0, lean: 'flat', rows: [] };
  const rows: ReadRow[] = [];
  if (struct) rows.push(structureRow(struct, lastIndex));
  if (profile) rows.push(valueRow(profile, price));
  for (const v of vwaps ?? []) {
    const value = v.points.at(-1)?.value;
    if (!isNum(value) || value === 0) continue;
    const d = ((price - value) / value) * 100;
    rows.push({
      key: `vwap-${v.key}`,
      label: v.label,
      text: `${signedFixed(d, 2)}% ${d >= 0 ? 'above' : 'below'}`,
      tone: Math.abs(d) <= 0.05 ? 'flat' : d > 0 ? 'bull' : 'bear',
    });
  }
  if (vol) {
    const row = volumeRow(vol);
    if (row) rows.push(row);
    const s = vol.spikes.at(-1);
    if (s && lastIndex - s.i <= SPIKE_RECENT_BARS) {
      rows.push({
        key: 'spike',
        label: 'Recent spike',
        text: `${SPIKE_WORDS[s.kind]} ${s.rvol.toFixed(1)}× on a ${s.dir === 1 ? 'green' : 'red'} bar, ${lastIndex - s.i} bars ago`,
        tone: s.kind === 'absorption' ? 'flat' : s.dir === 1 ? 'bull' : 'bear',
      });
    }
  }
  if (depth) {
    rows.push({
      key: 'book',
      label: `Book within ${depth.pct}%`,
      text: `${depth.bidPct}% bids / ${100 - depth.bidPct}% asks (${depth.lean})`,
      tone: depth.lean === 'bid-heavy' ? 'bull' : depth.lean === 'ask-heavy' ? 'bear' : 'flat',
    });
  }
  const bull = rows.filter((r) => r.tone === 'bull').length;
  const bear = rows.filter((r) => r.tone === 'bear').length;
  const score = bull - bear;
  return { score, max: rows.length, bull, bear, lean: score >= 2 ? 'bull' : score <= -2 ? 'bear' : 'flat', rows };
}

export interface SetupNoteInput {
  clusters?: SideClusters | null;
  profile?: VolumeProfile | null;
  fmt: (price: number) => string;
  fmtUsd: (usd: number) => string;
}

const within = (a: number, b: number, pct: number) => Math.abs(a / b - 1) * 100 <= pct;
const between = (x: number, a: number, b: number) => x >= Math.min(a, b) && x <= Math.max(a, b);

/** Remarks on the pending order from the book's clusters and the volume profile. */
export function setupNotes(
  order: Pick<PendingOrder, 'side' | 'entry' | 'stop' | 'target'> | null | undefined,
  { clusters, profile, fmt, fmtUsd }: SetupNoteInput,
): SetupNote[] {
  if (!order) return [];
  const long = order.side === 1;
  const opposing: readonly DepthCluster[] = (long ? clusters?.asks : clusters?.bids) ?? [];
  const supporting: readonly DepthCluster[] = (long ? clusters?.bids : clusters?.asks) ?? [];
  const [sides, side, other] = long ? ['asks', 'ask', 'bid'] : ['bids', 'bid', 'ask'];
  const notes: SetupNote[] = [];
  const atEntry = opposing.find((c) => within(c.price, order.entry, 0.25));
  if (atEntry) {
    notes.push({
      tone: 'warn',
      text: `${fmtUsd(atEntry.usd)} of ${sides} rest at the entry (${fmt(atEntry.price)}): the breakout has to eat through them.`,
    });
  }
  const inPath = opposing.find((c) => c !== atEntry && between(c.price, order.entry, order.target));
  if (inPath) {
    notes.push({ tone: 'warn', text: `${fmtUsd(inPath.usd)} ${side} cluster at ${fmt(inPath.price)} sits between entry and target.` });
  } else if (opposing.length > 0) {
    notes.push({ tone: 'good', text: `No large ${side} cluster between entry and target.` });
  }
  const guard = supporting.find((c) => between(c.price, order.entry, order.stop));
  if (guard) notes.push({ tone: 'good', text: `${fmtUsd(guard.usd)} ${other} cluster at ${fmt(guard.price)} sits in front of the stop.` });
  if (profile) {
    if (within(profile.poc, order.entry, 0.3)) {
      notes.push({ tone: 'info', text: `Entry is at the volume POC (${fmt(profile.poc)}): the most-traded price, expect chop.` });
    }
    const edge = long ? profile.vah : profile.val;
    if (within(edge, order.entry, 0.3)) {
      notes.push({
        tone: 'good',
        text: `Entry lines up with the value-area ${long ? 'high' : 'low'} (${fmt(edge)}): a break here leaves the range.`,
      });
    }
  }
  return notes;
}

/**
 * Where traders who entered at recent pivots would be liquidated: shorts from pivot highs, longs
 * from pivot lows, for each leverage; a level already reached since the pivot was confirmed is gone.
 */
export function estimateLiquidationLevels(
  candles: readonly Ohlcv[],
  barSeconds: number,
  k = 5,
  leverages: readonly number[] = [10, 25, 50, 100],
  mmr = 0.005,
): LiqLevel[] {
  const n = candles.length;
  // Highest high and lowest low from each bar to the end.
  const maxHigh = new Float64Array(n + 1).fill(-Infinity);
  const minLow = new Float64Array(n + 1).fill(Infinity);
  for (let i = n - 1; i >= 0; i--) {
    maxHigh[i] = Math.max(maxHigh[i + 1], isNum(candles[i].high) ? candles[i].high : -Infinity);
    minLow[i] = Math.min(minLow[i + 1], isNum(candles[i].low) ? candles[i].low : Infinity);
  }
  const firstAtOrAfter = (t: number) => {
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (candles[mid].time >= t) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const out: LiqLevel[] = [];
  for (const p of findPivots(candles, k, barSeconds)) {
    const from = firstAtOrAfter(p.confirm);
    for (const lev of leverages) {
      if (p.type === 1) {
        const price = p.price * (1 + 1 / lev - mmr);
        if (!(maxHigh[from] >= price)) out.push({ price, lev, side: 'short' });
      } else {
        const price = p.price * (1 - 1 / lev + mmr);
        if (!(minLow[from] <= price)) out.push({ price, lev, side: 'long' });
      }
    }
  }
  return out;
}

/** Runs of at least minCount levels within width × ATR of the run's first level. */
export function clusterLiquidationLevels(
  levels: readonly LiqLevel[],
  atrValue: number,
  width = 0.3,
  minCount = 3,
): LiqCluster[] {
  if (!isNum(atrValue) || atrValue < 0) return [];
  const sorted = levels.filter((l) => isNum(l.price)).sort((a, b) => a.price - b.price);
  const reach = width * atrValue;
  const out: LiqCluster[] = [];
  let i = 0;
  while (i < sorted.length) {
    let j = i;
    while (j < sorted.length && sorted[j].price - sorted[i].price <= reach) j++;
    const run = sorted.slice(i, j);
    if (run.length >= minCount) {
      const shorts = run.filter((l) => l.side === 'short').length;
      out.push({
        price: run.reduce((s, l) => s + l.price, 0) / run.length,
        count: run.length,
        side: shorts * 2 >= run.length ? 'short' : 'long',
      });
    }
    i = j;
  }
  return out;
}
