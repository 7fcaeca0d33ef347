// The swing strategy: eight trend signals on 1h, 4h and daily candles pick the side, a ladder of
// daily and 4h pivot levels gives the entry, the stop is a multiple of the 1h ATR and the leverage
// keeps the liquidation price outside the stop. Advisory only: nothing here sends an order.
import {
  atr,
  ema,
  findPivots,
  isNum,
  lastClosedIndex,
  macdHistogram,
  recentPivots,
  rsiSeries,
  supertrend,
  type Ohlcv,
  type Pivot,
  type Series,
} from './indicators';

export type Side = 1 | -1;

export interface StrategyParams {
  needSig: number;
  strongMin: number;
  slAtr: number;
  tpR: number;
  beR: number;
  maxDays: number;
  coolHrs: number;
  levMode: 'dynamic' | 'fixed';
  fixedLev: number;
  minLev: number;
  maxLev: number;
  mmr: number;
  liqSafe: number;
  feeSide: number;
  slipSide: number;
  allowLong: boolean;
  allowShort: boolean;
}

/** The tested defaults. */
export const STRATEGY_DEFAULTS: Readonly<StrategyParams> = Object.freeze({
  needSig: 8,
  strongMin: 2.5,
  slAtr: 4,
  tpR: 3,
  beR: 0,
  maxDays: 7,
  coolHrs: 24,
  levMode: 'dynamic',
  fixedLev: 20,
  minLev: 20,
  maxLev: 60,
  mmr: 0.005,
  liqSafe: 0.85,
  feeSide: 0.00055,
  slipSide: 0.0002,
  allowLong: true,
  allowShort: true,
});

export const LADDER_CONFIG = Object.freeze({
  kDaily: 10,
  k4h: 10,
  perSide: 20,
  tolPct: 0.25,
  minGapPct: 1,
  maxLevels: 10,
  rangePct: 12,
  roundStep: 500,
});

const H1 = 3600;
const H4 = 14400;
const D1 = 86400;

export interface StrategyContext {
  h1: Ohlcv[];
  h4: Ohlcv[];
  d1: Ohlcv[];
  e200_1: Series;
  atr1: Series;
  e20_4: Series;
  e50_4: Series;
  e200_4: Series;
  rsi4: Series;
  macd4: Series;
  st4: number[];
  e50_d: Series;
  pivD: Pivot[];
  piv4: Pivot[];
  weekOpen: Map<number, number>;
}

export interface SignalEntry {
  name: string;
  bull: boolean | null;
}

export interface SignalSnapshot {
  ready: boolean;
  px: number;
  atr1?: number | null;
  bull?: number;
  list: SignalEntry[];
}

export interface LadderLevel {
  price: number;
  score: number;
  sources: string;
}

export interface PendingOrder {
  side: Side;
  entry: number;
  stop: number;
  target: number;
  lev: number;
  stopPct: number;
  cut: boolean;
  liq: number;
}

export interface StrategySetup {
  sig: SignalSnapshot | null;
  ladder: LadderLevel[];
  above: LadderLevel | null;
  below: LadderLevel | null;
  dir: 1 | -1 | 0;
  order: PendingOrder | null;
}

/** Weeks begin on Monday 00:00 UTC (the Unix epoch was a Thursday). */
export const weekNumber = (t: number): number => Math.floor((t / 86400 + 3) / 7);

const closesOf = (candles: readonly Ohlcv[]) => candles.map((c) => c.close);

export function buildStrategyContext(h1: Ohlcv[], h4: Ohlcv[], d1: Ohlcv[]): StrategyContext {
  const c1 = closesOf(h1);
  const c4 = closesOf(h4);
  const weekOpen = new Map<number, number>();
  for (const c of h1) {
    const w = weekNumber(c.time);
    if (!weekOpen.has(w)) weekOpen.set(w, c.open);
  }
  return {
    h1,
    h4,
    d1,
    e200_1: ema(c1, 200),
    atr1: atr(h1, 14),
    e20_4: ema(c4, 20),
    e50_4: ema(c4, 50),
    e200_4: ema(c4, 200),
    rsi4: rsiSeries(c4, 14),
    macd4: macdHistogram(c4),
    st4: supertrend(h4, 10, 3),
    e50_d: ema(closesOf(d1), 50),
    pivD: findPivots(d1, LADDER_CONFIG.kDaily, D1),
    piv4: findPivots(h4, LADDER_CONFIG.k4h, H4),
    weekOpen,
  };
}

const above = (a: number | null | undefined, b: number | null | undefined): boolean | null =>
  isNum(a) && isNum(b) ? a > b : null;

export const SIGNAL_NAMES = Object.freeze([
  'Daily close > EMA 50',
  '4h EMA 20 > EMA 50',
  'Price > 4h EMA 200',
  'Price > 1h EMA 200',
  '4h RSI > 50',
  '4h MACD histogram > 0',
  'Price > weekly open',
  '4h Supertrend up',
]);

export function evaluateSignals(ctx: StrategyContext, t: number): SignalSnapshot | null {
  const i1 = lastClosedIndex(ctx.h1, H1, t);
  const i4 = lastClosedIndex(ctx.h4, H4, t);
  const iD = lastClosedIndex(ctx.d1, D1, t);
  if (i1 < 0 || i4 < 0 || iD < 0) return null;
  const px = ctx.h1[i1].close;
  const st = ctx.st4[i4];
  const values = [
    above(ctx.d1[iD].close, ctx.e50_d[iD]),
    above(ctx.e20_4[i4], ctx.e50_4[i4]),
    above(px, ctx.e200_4[i4]),
    above(px, ctx.e200_1[i1]),
    above(ctx.rsi4[i4], 50),
    above(ctx.macd4[i4], 0),
    above(px, ctx.weekOpen.get(weekNumber(t))),
    st === 0 ? null : st > 0,
  ];
  const list = values.map((bull, k) => ({ name: SIGNAL_NAMES[k], bull }));
  if (values.some((v) => v === null)) return { ready: false, px, list };
  return { ready: true, px, atr1: ctx.atr1[i1], bull: values.filter((v) => v).length, list };
}

export function signalDirection(s: SignalSnapshot | null | undefined, needSig: number): 1 | -1 | 0 {
  if (!s || !s.ready || s.bull === undefined) return 0;
  if (s.bull >= needSig) return 1;
  if (s.bull <= 8 - needSig) return -1;
  return 0;
}

interface LadderCandidate {
  price: number;
  type: 1 | -1;
  weight: number;
  source: string;
}

function levelOf(group: readonly LadderCandidate[], tolerance: number): LadderLevel {
  let weights = 0;
  let weighted = 0;
  for (const c of group) {
    weights += c.weight;
    weighted += c.weight * c.price;
  }
  const price = weighted / weights;
  const flip = group.some((c) => c.type === 1) && group.some((c) => c.type === -1);
  const step = LADDER_CONFIG.roundStep;
  const roundDistance = Math.abs(price - Math.round(price / step) * step);
  const score = weights + (flip ? 1 : 0) + (roundDistance <= tolerance ? 0.5 : 0);
  const sources = [...new Set(group.map((c) => c.source))].sort().join('+');
  return { price, score, sources };
}

/** Levels from the confirmed daily and 4h pivots around `price`, ascending. */
export function buildLevelLadder(ctx: StrategyContext, t: number, price: number): LadderLevel[] {
  const cfg = LADDER_CONFIG;
  if (!isNum(price) || price <= 0) return [];
  const lo = price * (1 - cfg.rangePct / 100);
  const hi = price * (1 + cfg.rangePct / 100);
  const candidates: LadderCandidate[] = [];
  const add = (pivots: Pivot[], weight: number, source: string) => {
    for (const p of recentPivots(pivots, t, cfg.perSide)) {
      if (p.price >= lo && p.price <= hi) candidates.push({ price: p.price, type: p.type, weight, source });
    }
  };
  add(ctx.pivD, 2, 'D');
  add(ctx.piv4, 1.5, '4h');
  candidates.sort((a, b) => a.price - b.price);

  const tolerance = (price * cfg.tolPct) / 100;
  const levels: LadderLevel[] = [];
  let group: LadderCandidate[] = [];
  for (const c of candidates) {
    if (group.length > 0 && c.price > group[0].price + tolerance) {
      levels.push(levelOf(group, tolerance));
      group = [];
    }
    group.push(c);
  }
  if (group.length > 0) levels.push(levelOf(group, tolerance));

  // Array.prototype.sort is stable: equal scores keep ascending price order.
  const byScore = [...levels].sort((a, b) => b.score - a.score);
  const gap = (price * cfg.minGapPct) / 100;
  const picked: LadderLevel[] = [];
  for (const level of byScore) {
    if (picked.length >= cfg.maxLevels) break;
    if (picked.some((p) => Math.abs(p.price - level.price) < gap)) continue;
    picked.push(level);
  }
  return picked.sort((a, b) => a.price - b.price);
}

/** Whole leverage: fixed, or the highest that keeps the stop inside liqSafe of the liquidation distance. */
export function pickLeverage(entry: number, stopDistance: number, p: StrategyParams): number {
  if (p.levMode === 'fixed') return p.fixedLev;
  const raw = Math.floor(1 / (stopDistance / entry / p.liqSafe + p.mmr));
  return Math.min(p.maxLev, Math.max(p.minLev, raw));
}

export const cappedStopDistance = (entry: number, stopDistance: number, lev: number, p: StrategyParams): number =>
  Math.min(stopDistance, p.liqSafe * (1 / lev - p.mmr) * entry);

export const liquidationPrice = (entry: number, side: Side, lev: number, mmr: number): number =>
  entry * (1 - side * (1 / lev - mmr));

export interface OrderSizing {
  wanted: number;
  lev: number;
  risk: number;
}

/**
 * Stop, leverage and risk for an entry. Null when the risk is not a positive number (no ATR, a
 * stop multiple of 0, or a leverage past what the maintenance margin allows): such an order has
 * no stop and would give infinite R.
 */
export function sizeOrder(entry: number, atr1: number | null | undefined, p: StrategyParams): OrderSizing | null {
  if (!isNum(atr1) || !isNum(entry)) return null;
  const wanted = p.slAtr * atr1;
  const lev = pickLeverage(entry, wanted, p);
  const risk = cappedStopDistance(entry, wanted, lev, p);
  if (!isNum(risk) || risk <= 0 || !isNum(wanted) || !isNum(lev)) return null;
  return { wanted, lev, risk };
}

export function computeStrategySetup(ctx: StrategyContext, t: number, price: number, p: StrategyParams): StrategySetup {
  const sig = evaluateSignals(ctx, t);
  const ladder = buildLevelLadder(ctx, t, sig ? sig.px : price);
  const up = ladder.find((l) => l.price > price) ?? null;
  const down = [...ladder].reverse().find((l) => l.price < price) ?? null;
  const dir = signalDirection(sig, p.needSig);
  let order: PendingOrder | null = null;
  const level = dir === 1 ? up : dir === -1 ? down : null;
  const allowed = dir === 1 ? p.allowLong : dir === -1 ? p.allowShort : false;
  if (sig && sig.atr1 && level && allowed && level.score >= p.strongMin) {
    const sizing = sizeOrder(level.price, sig.atr1, p);
    if (sizing) {
      const side = dir as Side;
      const entry = level.price;
      const { wanted, lev, risk } = sizing;
      order = {
        side,
        entry,
        stop: entry - side * risk,
        // Measured from the wanted stop, not the capped one.
        target: entry + side * p.tpR * wanted,
        lev,
        stopPct: (risk / entry) * 100,
        cut: risk < wanted,
        liq: liquidationPrice(entry, side, lev, p.mmr),
      };
    }
  }
  return { sig, ladder, above: up, below: down, dir, order };
}
