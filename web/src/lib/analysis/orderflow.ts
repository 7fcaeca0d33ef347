// Footprint analysis of the order-flow view: row sizes, re-binning, minute bars into interval
// bars, the read of one bar's rows and of a whole series, and the visible volume profile.
// Everything here is pure: given data in, a new value out.
import type { BigPrint, FpBar, FpRow } from '../backendTypes';
import { bandText, bands, type Band } from '../numberText';

export const ROW_CHOICES: Readonly<Record<string, readonly number[]>> = {
  BTC: [5, 10, 25, 50, 100],
  ETH: [0.5, 1, 2.5, 5, 10],
  SOL: [0.05, 0.1, 0.25, 0.5, 1],
};
const OTHER_CHOICES: readonly number[] = [1];

export const rowChoices = (symbol: string): readonly number[] => ROW_CHOICES[symbol] ?? OTHER_CHOICES;

/** A row size chosen on one symbol that another does not offer (BTC's 100 on SOL) falls back to auto. */
export const rowChoiceFor = (symbol: string, choice: 'auto' | number): 'auto' | number =>
  choice === 'auto' || rowChoices(symbol).includes(choice) ? choice : 'auto';

/** Nearest multiple of 1e-8. */
export const round8 = (v: number): number => Math.round(v * 1e8) / 1e8;

// The 1e-9 keeps exact boundaries in their own row although 0.3 / 0.1 is 2.9999999999999996.
export const rowIndex = (price: number, row: number): number => Math.floor(price / row + 1e-9);
export const rowPrice = (index: number, row: number): number => round8(index * row);

export interface DisplayBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  buy: number;
  sell: number;
  perpBuy: number;
  perpSell: number;
  spotBuy: number;
  spotSell: number;
  maxD: number;
  minD: number;
  n: number;
  minutes: number;
  rows: FpRow[];
  big: BigPrint[];
  delta: number;
  vol: number;
  fp?: boolean;
  partial?: boolean;
  hist?: boolean;
}

export interface Stack {
  dir: 1 | -1;
  lo: number;
  hi: number;
  count: number;
}

export interface FootprintRead {
  poc: number | null;
  vah: number | null;
  val: number | null;
  buyImb: Set<number>;
  sellImb: Set<number>;
  stacks: Stack[];
  bullAbs: boolean;
  bearAbs: boolean;
  unfinishedLow: boolean;
  unfinishedHigh: boolean;
}

export type EventType = 'absorption' | 'trap' | 'stack';
export interface FlowEvent {
  i: number;
  time: number;
  type: EventType;
  dir: 1 | -1;
  price: number;
  text: string;
}

export interface Zone {
  kind: 'stack' | 'abs';
  dir: 1 | -1;
  lo: number;
  hi: number;
  from: number;
  to: number | null;
  i: number;
}

export interface SwingPoint {
  time: number;
  price: number;
  cvd: number;
}
export interface Divergence {
  dir: 1 | -1;
  from: SwingPoint;
  to: SwingPoint;
}

export type Tone = 1 | 0 | -1;
export interface ToneText {
  text: string;
  tone: Tone;
}

export interface CvdCandle {
  time: number;
  open: number;
  close: number;
  high: number;
  low: number;
}

export interface OrderFlowAnalysis {
  cvd: CvdCandle[];
  spotCvd: { time: number; value: number }[];
  reads: FootprintRead[];
  events: FlowEvent[];
  zones: Zone[];
  divergences: Divergence[];
  flow: ToneText | null;
  summary: ToneText[];
}

export interface ReadOptions {
  imb: number;
  stack: number;
  absShare: number;
  absRows: number;
  vaPct: number;
  row: number | null;
}
export interface AnalysisOptions extends ReadOptions {
  divLen: number;
  flowLook: number;
  absVolMult: number;
  /** Reads kept by the bar's rows list, reused while its range and close are the same. */
  readCache?: WeakMap<readonly FpRow[], { key: string; read: FootprintRead }>;
}

export const READ_DEFAULTS: ReadOptions = { imb: 3, stack: 3, absShare: 0.25, absRows: 2, vaPct: 0.7, row: null };
export const ANALYSIS_DEFAULTS: AnalysisOptions = { ...READ_DEFAULTS, divLen: 3, flowLook: 12, absVolMult: 1.2 };

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// ---- row size ----

function rowFactor(seconds: number): number {
  if (seconds <= 60) return 0.00005;
  if (seconds <= 180) return 0.0001;
  if (seconds <= 300) return 0.00012;
  if (seconds <= 900) return 0.00025;
  if (seconds <= 1800) return 0.0004;
  return 0.0006;
}

export function autoRowSize(symbol: string, price: number | null | undefined, seconds: number): number {
  const choices = rowChoices(symbol);
  if (typeof price !== 'number' || !(price > 0) || !Number.isFinite(price)) return choices[1] ?? choices[0];
  const target = price * rowFactor(seconds);
  let best = choices[0];
  let bestGap = Infinity;
  for (const c of choices) {
    const gap = Math.abs(Math.log(c / target));
    if (gap < bestGap) {
      best = c;
      bestGap = gap;
    }
  }
  return best;
}

// ---- rows ----

export function rebinRows(rows: readonly FpRow[], row: number | null | undefined): FpRow[] {
  if (!row || !(row > 0) || rows.length === 0) return rows as FpRow[];
  const sums = new Map<number, [number, number]>();
  for (const [price, buy, sell] of rows) {
    const k = rowIndex(price, row);
    const s = sums.get(k);
    if (s) {
      s[0] += buy;
      s[1] += sell;
    } else sums.set(k, [buy, sell]);
  }
  return [...sums.entries()].sort((a, b) => a[0] - b[0]).map(([k, [b, s]]) => [rowPrice(k, row), b, s]);
}

// ---- minute bars into interval bars ----

export function aggregateMinuteBars(minutes: readonly FpBar[], seconds: number, row: number | null): DisplayBar[] {
  const sorted = [...minutes].sort((a, b) => a.t - b.t);
  const out: DisplayBar[] = [];
  let cur: DisplayBar | null = null;
  let running = 0;
  let cells = new Map<number, [number, number, number]>();
  const close = () => {
    if (!cur) return;
    cur.rows = [...cells.values()].sort((a, b) => a[0] - b[0]).map(([p, b, s]) => [p, round8(b), round8(s)]);
    cur.delta = round8(cur.buy - cur.sell);
    cur.vol = round8(cur.buy + cur.sell);
    out.push(cur);
  };
  for (const m of sorted) {
    const time = Math.floor(m.t / seconds) * seconds;
    if (!cur || cur.time !== time) {
      close();
      cur = {
        time,
        open: m.o,
        high: m.h,
        low: m.l,
        close: m.c,
        buy: 0,
        sell: 0,
        perpBuy: 0,
        perpSell: 0,
        spotBuy: 0,
        spotSell: 0,
        maxD: 0,
        minD: 0,
        n: 0,
        minutes: 0,
        rows: [],
        big: [],
        delta: 0,
        vol: 0,
      };
      running = 0;
      cells = new Map();
    }
    cur.high = Math.max(cur.high, m.h);
    cur.low = Math.min(cur.low, m.l);
    cur.close = m.c;
    cur.buy += num(m.buy);
    cur.sell += num(m.sell);
    cur.perpBuy += num(m.perpBuy);
    cur.perpSell += num(m.perpSell);
    cur.spotBuy += num(m.spotBuy);
    cur.spotSell += num(m.spotSell);
    cur.n += num(m.n);
    cur.minutes += 1;
    if (m.big?.length) cur.big.push(...m.big);
    cur.maxD = Math.max(cur.maxD, running + num(m.maxD));
    cur.minD = Math.min(cur.minD, running + num(m.minD));
    running += num(m.buy) - num(m.sell);
    for (const [price, buy, sell] of m.rows ?? []) {
      const k = row ? rowIndex(price, row) : price;
      const c = cells.get(k);
      if (c) {
        c[1] += buy;
        c[2] += sell;
      } else cells.set(k, [row ? rowPrice(k, row) : price, buy, sell]);
    }
  }
  close();
  return out;
}

/**
 * aggregateMinuteBars with memory: a group whose minute bars are the same objects as last time
 * gives the same interval bar, so a live update re-aggregates only the minutes it touched.
 */
export function cachedAggregator(): typeof aggregateMinuteBars {
  let key = '';
  let groups = new Map<number, { minutes: FpBar[]; bar: DisplayBar }>();
  return (minutes, seconds, row) => {
    const k = `${seconds}|${row}`;
    if (k !== key) {
      key = k;
      groups = new Map();
    }
    const sorted = [...minutes].sort((a, b) => a.t - b.t);
    const next = new Map<number, { minutes: FpBar[]; bar: DisplayBar }>();
    const out: DisplayBar[] = [];
    let i = 0;
    while (i < sorted.length) {
      const time = Math.floor(sorted[i].t / seconds) * seconds;
      let j = i;
      while (j < sorted.length && Math.floor(sorted[j].t / seconds) * seconds === time) j++;
      const group = sorted.slice(i, j);
      const old = groups.get(time);
      const same = old && old.minutes.length === group.length && old.minutes.every((m, n) => m === group[n]);
      const bar = same ? old.bar : aggregateMinuteBars(group, seconds, row)[0];
      next.set(time, { minutes: group, bar });
      out.push(bar);
      i = j;
    }
    groups = next;
    return out;
  };
}

// ---- one bar's footprint ----

type ReadBar = Pick<DisplayBar, 'rows' | 'high' | 'low' | 'close'>;

function smallestGap(rows: readonly FpRow[]): number {
  let gap = Infinity;
  for (let i = 1; i < rows.length; i++) {
    const d = rows[i][0] - rows[i - 1][0];
    if (d > 0 && d < gap) gap = d;
  }
  return Number.isFinite(gap) ? gap : 1;
}

/** POC index and the covered index range of the value area over the given row volumes. */
export function valueArea(vols: readonly number[], share: number): { poc: number; lo: number; hi: number } | null {
  if (vols.length === 0) return null;
  let poc = 0;
  let total = 0;
  for (let i = 0; i < vols.length; i++) {
    total += vols[i];
    if (vols[i] > vols[poc]) poc = i;
  }
  let lo = poc;
  let hi = poc;
  let covered = vols[poc];
  while (covered < share * total && (lo > 0 || hi < vols.length - 1)) {
    const above = hi + 1 < vols.length ? vols[hi + 1] : -1;
    const below = lo > 0 ? vols[lo - 1] : -1;
    if (above >= below) covered += vols[++hi];
    else covered += vols[--lo];
  }
  return { poc, lo, hi };
}

export function readFootprint(bar: ReadBar, options: Partial<ReadOptions> = {}): FootprintRead {
  const o = { ...READ_DEFAULTS, ...options };
  const rows = bar.rows ?? [];
  const n = rows.length;
  const read: FootprintRead = {
    poc: null,
    vah: null,
    val: null,
    buyImb: new Set(),
    sellImb: new Set(),
    stacks: [],
    bullAbs: false,
    bearAbs: false,
    unfinishedLow: false,
    unfinishedHigh: false,
  };
  if (n === 0) return read;
  const row = o.row && o.row > 0 ? o.row : smallestGap(rows);
  const adjacent = (i: number, j: number) => Math.abs(rows[i][0] - rows[j][0]) <= 1.5 * row;
  const vols = rows.map((r) => r[1] + r[2]);
  const total = vols.reduce((a, b) => a + b, 0);
  const va = valueArea(vols, o.vaPct)!;
  read.poc = rows[va.poc][0];
  read.val = rows[va.lo][0];
  read.vah = rows[va.hi][0];

  const floor = 0.35 * (total / n);
  for (let i = 0; i < n; i++) {
    const [, buy, sell] = rows[i];
    if (i > 0 && buy > 0 && buy >= floor && buy >= o.imb * (adjacent(i - 1, i) ? rows[i - 1][2] : 0)) read.buyImb.add(i);
    if (i < n - 1 && sell > 0 && sell >= floor && sell >= o.imb * (adjacent(i, i + 1) ? rows[i + 1][1] : 0)) read.sellImb.add(i);
  }
  for (const [set, dir] of [
    [read.buyImb, 1],
    [read.sellImb, -1],
  ] as const) {
    let start = -1;
    let last = -1;
    const flush = () => {
      if (start >= 0 && last - start + 1 >= o.stack) read.stacks.push({ dir, lo: rows[start][0], hi: rows[last][0], count: last - start + 1 });
      start = -1;
    };
    for (let i = 0; i < n; i++) {
      if (!set.has(i)) {
        flush();
        continue;
      }
      if (start >= 0 && last === i - 1 && adjacent(i - 1, i)) last = i;
      else {
        flush();
        start = i;
        last = i;
      }
    }
    flush();
  }

  if (n > 2 * o.absRows && total > 0) {
    const mid = (bar.high + bar.low) / 2;
    let lowVol = 0;
    let lowDelta = 0;
    let highVol = 0;
    let highDelta = 0;
    for (let k = 0; k < o.absRows; k++) {
      lowVol += vols[k];
      lowDelta += rows[k][1] - rows[k][2];
      highVol += vols[n - 1 - k];
      highDelta += rows[n - 1 - k][1] - rows[n - 1 - k][2];
    }
    read.bullAbs = lowVol >= o.absShare * total && lowDelta < 0 && bar.close >= mid;
    read.bearAbs = highVol >= o.absShare * total && highDelta > 0 && bar.close <= mid;
  }
  if (n > 1) {
    read.unfinishedLow = rows[0][1] > 0 && rows[0][2] > 0;
    read.unfinishedHigh = rows[n - 1][1] > 0 && rows[n - 1][2] > 0;
  }
  return read;
}

// ---- texts ----

/** Unsigned volume text by magnitude. */
const VOLUMES: readonly Band[] = bands([
  [1e6, 1e6, 'M', 2],
  [1e3, 1e3, 'K', 1],
  [100, 1, '', 0],
  [10, 1, '', 1],
  [0, 1, '', 2],
]);

export function fmtVol(v: number): string {
  return bandText(v, VOLUMES, { sign: 'none' });
}

/** Signed volume text: "+" or "−" (U+2212) in front, nothing for a volume that reads as 0. */
export function fmtSignedVol(v: number): string {
  return bandText(v, VOLUMES, { sign: 'plus', minus: '\u2212' });
}

// ---- the flow verdict ----

const FLOW_EDGE = 0.08;

export function flowVerdict(rising: boolean, perp: number, spot: number | null): ToneText {
  if (spot === null) return { text: 'Spot data not in yet', tone: 0 };
  if (rising) {
    if (spot > FLOW_EDGE && perp > FLOW_EDGE) return { text: 'Both spot and perps buying', tone: 1 };
    if (spot > FLOW_EDGE) return { text: 'Spot-led rally (healthier)', tone: 1 };
    if (perp > FLOW_EDGE && spot < 0) return { text: 'Perp-led rally, spot selling (fragile)', tone: -1 };
    return { text: 'Mixed flow on the way up', tone: 0 };
  }
  if (spot < -FLOW_EDGE && perp < -FLOW_EDGE) return { text: 'Both spot and perps selling', tone: -1 };
  if (spot < -FLOW_EDGE) return { text: 'Spot-led selling (real supply)', tone: -1 };
  if (perp < -FLOW_EDGE && spot > 0) return { text: 'Perp-led drop, spot buying (squeezable)', tone: 1 };
  return { text: 'Mixed flow on the way down', tone: 0 };
}

// ---- the series ----

const utcDay = (t: number) => Math.floor(t / 86400);

export function analyzeOrderFlow(bars: readonly DisplayBar[], options: Partial<AnalysisOptions> = {}): OrderFlowAnalysis {
  const o = { ...ANALYSIS_DEFAULTS, ...options };
  const cvd: CvdCandle[] = [];
  const spotCvd: { time: number; value: number }[] = [];
  const reads: FootprintRead[] = [];
  const events: FlowEvent[] = [];
  const zones: Zone[] = [];
  let total = 0;
  let spotTotal = 0;
  let prevDay: number | null = null;

  for (let i = 0; i < bars.length; i++) {
    const b = bars[i];
    const day = utcDay(b.time);
    if (day !== prevDay) {
      total = 0;
      spotTotal = 0;
    }
    prevDay = day;
    const open = total;
    total += b.delta;
    cvd.push({ time: b.time, open, close: total, high: open + b.maxD, low: open + b.minD });
    spotTotal += b.spotBuy - b.spotSell;
    spotCvd.push({ time: b.time, value: spotTotal });

    let read: FootprintRead;
    const cacheKey = `${o.row}|${b.high}|${b.low}|${b.close}`;
    const cached = o.readCache?.get(b.rows);
    if (cached && cached.key === cacheKey) read = cached.read;
    else {
      read = readFootprint(b, o);
      o.readCache?.set(b.rows, { key: cacheKey, read });
    }
    reads.push(read);

    let volSum = 0;
    let absSum = 0;
    const from = Math.max(0, i - 20);
    for (let k = from; k < i; k++) {
      volSum += bars[k].vol;
      absSum += Math.abs(bars[k].delta);
    }
    const count = i - from;
    let avgVol = count > 0 ? volSum / count : 0;
    if (!(avgVol > 0)) avgVol = b.vol;
    let avgAbs = count > 0 ? absSum / count : 0;
    if (!(avgAbs > 0)) avgAbs = Math.abs(b.delta);
    if (!(avgAbs > 0)) avgAbs = 1;
    const highVol = b.vol >= o.absVolMult * avgVol;

    // Zones opened earlier break on a close through them.
    for (const z of zones) {
      if (z.to !== null) continue;
      if ((z.dir === 1 && b.close < z.lo) || (z.dir === -1 && b.close > z.hi)) z.to = b.time;
    }

    if (highVol && read.bullAbs) {
      events.push({ i, time: b.time, type: 'absorption', dir: 1, price: b.low, text: `Absorption: sellers hit the low, buyers held it (${fmtVol(b.vol)} traded)` });
      zones.push({ kind: 'abs', dir: 1, lo: b.low, hi: Math.min(b.open, b.close), from: b.time, to: null, i });
    }
    if (highVol && read.bearAbs) {
      events.push({ i, time: b.time, type: 'absorption', dir: -1, price: b.high, text: `Absorption: buyers lifted the high, sellers held it (${fmtVol(b.vol)} traded)` });
      zones.push({ kind: 'abs', dir: -1, lo: Math.max(b.open, b.close), hi: b.high, from: b.time, to: null, i });
    }
    if (b.minD <= -1.5 * avgAbs && b.delta > 0 && b.close > b.open)
      events.push({ i, time: b.time, type: 'trap', dir: 1, price: b.low, text: 'Delta flip: sellers drove it down early, buyers won the close' });
    if (b.maxD >= 1.5 * avgAbs && b.delta < 0 && b.close < b.open)
      events.push({ i, time: b.time, type: 'trap', dir: -1, price: b.high, text: 'Delta flip: buyers drove it up early, sellers won the close' });
    for (const s of read.stacks) {
      events.push({
        i,
        time: b.time,
        type: 'stack',
        dir: s.dir,
        price: s.dir === 1 ? s.lo : s.hi,
        text: `${s.count} stacked ${s.dir === 1 ? 'buy' : 'sell'} imbalances`,
      });
      zones.push({ kind: 'stack', dir: s.dir, lo: s.lo, hi: s.hi, from: b.time, to: null, i });
    }
  }

  const divergences: Divergence[] = [];
  const L = o.divLen;
  let prevHigh: (SwingPoint & { day: number }) | null = null;
  let prevLow: (SwingPoint & { day: number }) | null = null;
  for (let i = L; i + L < bars.length; i++) {
    const b = bars[i];
    let isHigh = true;
    let isLow = true;
    for (let k = i - L; k <= i + L; k++) {
      if (k === i) continue;
      if (bars[k].high >= b.high) isHigh = false;
      if (bars[k].low <= b.low) isLow = false;
    }
    const day = utcDay(b.time);
    if (isHigh) {
      const here = { time: b.time, price: b.high, cvd: cvd[i].close, day };
      if (prevHigh && prevHigh.day === day && here.price > prevHigh.price && here.cvd < prevHigh.cvd)
        divergences.push({ dir: -1, from: point(prevHigh), to: point(here) });
      prevHigh = here;
    }
    if (isLow) {
      const here = { time: b.time, price: b.low, cvd: cvd[i].close, day };
      if (prevLow && prevLow.day === day && here.price < prevLow.price && here.cvd > prevLow.cvd)
        divergences.push({ dir: 1, from: point(prevLow), to: point(here) });
      prevLow = here;
    }
  }

  let flow: ToneText | null = null;
  if (bars.length > 0) {
    const look = bars.slice(-o.flowLook);
    let pd = 0;
    let pv = 0;
    let sd = 0;
    let sv = 0;
    for (const b of look) {
      pd += b.perpBuy - b.perpSell;
      pv += b.perpBuy + b.perpSell;
      sd += b.spotBuy - b.spotSell;
      sv += b.spotBuy + b.spotSell;
    }
    const perp = pd / (pv === 0 ? 1 : pv);
    const spot = sv === 0 ? null : sd / sv;
    flow = flowVerdict(look[look.length - 1].close >= look[0].open, perp, spot);
  }

  const analysis: OrderFlowAnalysis = {
    cvd,
    spotCvd,
    reads,
    events,
    zones: zones.filter((z) => !(z.hi < z.lo)),
    divergences,
    flow,
    summary: [],
  };
  analysis.summary = orderFlowSummary(bars, analysis);
  return analysis;
}

const point = (p: SwingPoint): SwingPoint => ({ time: p.time, price: p.price, cvd: p.cvd });
const sign = (v: number): number => (v > 0 ? 1 : v < 0 ? -1 : 0);

export function orderFlowSummary(bars: readonly DisplayBar[], a: OrderFlowAnalysis): ToneText[] {
  if (bars.length === 0) return [];
  const out: ToneText[] = [];
  const look = bars.slice(-12);
  let d = 0;
  let v = 0;
  for (const b of look) {
    d += b.delta;
    v += b.vol;
  }
  const share = d / (v === 0 ? 1 : v);
  const move = look[look.length - 1].close - look[0].open;
  if (Math.abs(share) > 0.06) {
    const tone = share > 0 ? 1 : -1;
    const side = tone === 1 ? 'Buyers' : 'Sellers';
    out.push({
      tone,
      text:
        sign(move) === tone
          ? `${side} in control: ${fmtSignedVol(d)} delta over the last ${look.length} candles and price is following.`
          : `${side} are aggressive (${fmtSignedVol(d)} delta) but price isn't following — someone is absorbing them.`,
    });
  } else out.push({ tone: 0, text: 'Two-way flow: delta is close to flat over the last candles.' });

  if (a.flow) out.push({ tone: a.flow.tone, text: `${a.flow.text}.` });

  const last = bars.length - 1;
  const abs = a.events.filter((e) => e.type === 'absorption' && e.i >= bars.length - 6).at(-1);
  if (abs) {
    const k = last - abs.i;
    const when = k === 0 ? 'on this candle' : `${k} candles ago`;
    out.push({ tone: abs.dir, text: `${abs.dir === 1 ? 'Bullish' : 'Bearish'} absorption ${when} near ${abs.price}.` });
  }

  const div = a.divergences.at(-1);
  if (div) {
    const at = bars.findIndex((b) => b.time === div.to.time);
    if (at >= 0 && last - at <= 10)
      out.push({
        tone: div.dir,
        text:
          div.dir === 1
            ? 'Bullish CVD divergence: price made a lower low without the delta to back it.'
            : 'Bearish CVD divergence: price made a higher high without the delta to back it.',
      });
  }

  const close = bars[last].close;
  let nearest: Zone | null = null;
  let best = Infinity;
  for (const z of a.zones) {
    if (z.kind !== 'stack' || z.to !== null) continue;
    const dist = Math.min(Math.abs(close - z.lo), Math.abs(close - z.hi));
    if (dist < best) {
      best = dist;
      nearest = z;
    }
  }
  if (nearest)
    out.push({
      tone: nearest.dir,
      text:
        nearest.dir === 1
          ? `Nearest unbroken stacked buy imbalance: ${nearest.lo}–${nearest.hi} (support until a close through it).`
          : `Nearest unbroken stacked sell imbalance: ${nearest.lo}–${nearest.hi} (resistance until a close through it).`,
    });
  return out;
}

// ---- the profile of the visible bars ----

export interface ProfileRow {
  price: number;
  buy: number;
  sell: number;
  vol: number;
}
export interface VisibleProfile {
  rows: ProfileRow[];
  poc: number | null;
  vah: number | null;
  val: number | null;
  max: number;
}

export function visibleProfile(bars: readonly Pick<DisplayBar, 'rows'>[], row: number, share = 0.7): VisibleProfile {
  const sums = new Map<number, ProfileRow>();
  for (const b of bars) {
    for (const [price, buy, sell] of b.rows) {
      const k = rowIndex(price, row);
      let r = sums.get(k);
      if (!r) {
        r = { price: rowPrice(k, row), buy: 0, sell: 0, vol: 0 };
        sums.set(k, r);
      }
      r.buy += buy;
      r.sell += sell;
      r.vol += buy + sell;
    }
  }
  const rows = [...sums.entries()].sort((a, b) => a[0] - b[0]).map(([, r]) => r);
  const va = valueArea(
    rows.map((r) => r.vol),
    share,
  );
  if (!va) return { rows, poc: null, vah: null, val: null, max: 0 };
  return { rows, poc: rows[va.poc].price, val: rows[va.lo].price, vah: round8(rows[va.hi].price + row), max: rows[va.poc].vol };
}

// ---- the view's bar merging and display bars ----

export const MINUTES_CAP = 1440;
const MINUTES_TRIM_AT = 1470;

export function mergeLiveBars(minutes: readonly FpBar[], incoming: readonly FpBar[], row: number | null): FpBar[] {
  const out = minutes.slice();
  for (const raw of incoming) {
    const bar = { ...raw, rows: rebinRows(raw.rows ?? [], row) };
    let k = out.length - 1;
    while (k >= 0 && out[k].t > bar.t) k--;
    if (k >= 0 && out[k].t === bar.t) out[k] = bar;
    else out.splice(k + 1, 0, bar);
  }
  return out.length > MINUTES_TRIM_AT ? out.slice(-MINUTES_CAP) : out;
}

export interface PerpCandle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume?: number | null;
}
/** [ts Unix seconds, taker buy, taker sell] */
export type TakerRow = readonly [number, number, number];

export function buildDisplayBars(
  minutes: readonly FpBar[],
  candles: readonly PerpCandle[],
  taker: readonly TakerRow[],
  seconds: number,
  row: number | null,
  aggregate: typeof aggregateMinuteBars = aggregateMinuteBars,
): DisplayBar[] {
  if (row === null) return [];
  const interval = aggregate(minutes, seconds, row);
  const byTime = new Map(interval.map((b) => [b.time, b]));
  const takerAt = new Map<number, TakerRow>();
  for (const r of taker) takerAt.set(Math.floor(r[0] / seconds) * seconds, r);
  const out: DisplayBar[] = [];
  const used = new Set<number>();
  candles.forEach((c, idx) => {
    const b = byTime.get(c.time);
    if (b) {
      used.add(c.time);
      const partial = b.minutes * 60 < seconds;
      const bar: DisplayBar = { ...b, fp: true, partial, hist: false };
      if (partial && idx !== candles.length - 1) {
        bar.open = c.open;
        bar.close = c.close;
        bar.high = Math.max(b.high, c.high);
        bar.low = Math.min(b.low, c.low);
      }
      out.push(bar);
      return;
    }
    const t = takerAt.get(c.time);
    const buy = t ? num(t[1]) : 0;
    const sell = t ? num(t[2]) : 0;
    const delta = round8(buy - sell);
    out.push({
      time: c.time,
      open: c.open,
      high: c.high,
      low: c.low,
      close: c.close,
      buy,
      sell,
      perpBuy: buy,
      perpSell: sell,
      spotBuy: 0,
      spotSell: 0,
      maxD: Math.max(0, delta),
      minD: Math.min(0, delta),
      n: 0,
      minutes: 0,
      rows: [],
      big: [],
      delta,
      vol: round8(buy + sell),
      fp: false,
      partial: false,
      hist: t !== undefined,
    });
  });
  for (const b of interval) if (!used.has(b.time)) out.push({ ...b, fp: true, partial: b.minutes * 60 < seconds, hist: false });
  out.sort((a, b) => a.time - b.time);
  return out.filter((b) => b.open > 0 && b.high > 0 && b.low > 0 && b.close > 0);
}

// ---- the view's number texts ----

export function fmtRowPrice(p: number | null | undefined, row: number | null): string {
  if (typeof p !== 'number' || !Number.isFinite(p)) return '—';
  if (row !== null && row < 1) return p.toFixed(Math.max(2, Math.ceil(-Math.log10(row))));
  return p.toLocaleString('en-US', { maximumFractionDigits: 1 });
}

const BIG_USD: readonly Band[] = bands([
  [1e6, 1e6, 'M', 2],
  [0, 1e3, 'K', 0],
]);

export function fmtBigUsd(usd: number): string {
  return bandText(usd, BIG_USD, { prefix: '$' });
}

export function fmtAgeSeconds(s: number): string {
  if (s < 60) return `${Math.floor(s)}s`;
  if (s < 3600) return `${Math.round(s / 60)}m`;
  return `${Math.round(s / 3600)}h`;
}

/** Price precision of the candle series for a row size. */
export function seriesPrecision(row: number | null): number {
  if (row !== null && row < 1) return Math.max(2, Math.ceil(-Math.log10(row)) + 1);
  return 1;
}
