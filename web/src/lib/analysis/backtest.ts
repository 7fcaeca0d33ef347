// Replays the strategy's rules over the loaded hourly history: one-bar pending orders at ladder
// levels, gap fills at the open, stop before target inside a bar, optional break-even, a time
// exit, a cool-down after a level was crossed, and fees plus slippage on both sides.
import {
  buildLevelLadder,
  evaluateSignals,
  signalDirection,
  sizeOrder,
  type LadderLevel,
  type Side,
  type StrategyContext,
  type StrategyParams,
} from './strategy';

export interface OpenPosition {
  d: Side;
  e: number;
  sl: number;
  tp: number;
  risk: number;
  r0: number;
  lev: number;
  t: number;
  be: boolean;
}

export type ExitReason = 'stop' | 'break-even' | 'target' | 'time';

export interface BacktestTrade {
  side: Side;
  entryTime: number;
  entry: number;
  exitTime: number;
  exit: number;
  stop: number;
  target: number;
  lev: number;
  R: number;
  why: ExitReason;
  stopPct: number;
}

export interface BacktestStats {
  n: number;
  winRate: number;
  avgR: number;
  totalR: number;
  pf: number | null;
  maxDD: number;
}

export interface BacktestResult {
  trades: BacktestTrade[];
  open: OpenPosition | null;
}

interface Pending {
  side: Side;
  level: number;
  risk: number;
  wanted: number;
  lev: number;
}

const LADDER_REBUILD_S = 4 * 3600;
const COOL_DOWN_NEAR = 0.003;

function closeTrade(pos: OpenPosition, exitTime: number, exit: number, why: ExitReason, costSide: number): BacktestTrade {
  const R = ((exit - pos.e) * pos.d) / pos.risk - (2 * costSide * pos.e) / pos.risk;
  return {
    side: pos.d,
    entryTime: pos.t,
    entry: pos.e,
    exitTime,
    exit,
    stop: pos.e - pos.d * pos.risk,
    target: pos.tp,
    lev: pos.lev,
    R,
    why,
    stopPct: (pos.risk / pos.e) * 100,
  };
}

/** The nearest level beyond `close` in the trade direction; the lower one on equal distance. */
function nextLevel(ladder: readonly LadderLevel[], close: number, dir: Side): LadderLevel | null {
  let best: LadderLevel | null = null;
  for (const l of ladder) {
    if (dir === 1 ? !(l.price > close) : !(l.price < close)) continue;
    const d = Math.abs(l.price - close);
    const bestD = best ? Math.abs(best.price - close) : Infinity;
    if (d < bestD || (d === bestD && best && l.price < best.price)) best = l;
  }
  return best;
}

export function runStrategyBacktest(ctx: StrategyContext, p: StrategyParams): BacktestResult {
  const bars = ctx.h1;
  const cost = p.feeSide + p.slipSide;
  const trades: BacktestTrade[] = [];
  let pos: OpenPosition | null = null;
  let pending: Pending | null = null;
  let ladder: LadderLevel[] = [];
  let lastBuild: number | null = null;
  let crossings: [number, number][] = [];

  for (let b = 1; b < bars.length; b++) {
    const bar = bars[b];
    const T = bar.time;

    if (!pos && pending) {
      const { side: s, level, risk, wanted, lev } = pending;
      if ((s === 1 && bar.high >= level) || (s === -1 && bar.low <= level)) {
        const fill = s === 1 ? Math.max(level, bar.open) : Math.min(level, bar.open);
        pos = { d: s, e: fill, sl: fill - s * risk, tp: fill + s * p.tpR * wanted, risk, r0: wanted, lev, t: T, be: false };
        if (s === 1 ? bar.close <= pos.sl : bar.close >= pos.sl) {
          trades.push(closeTrade(pos, T, pos.sl, 'stop', cost));
          pos = null;
        }
      }
      pending = null; // an order lives one bar
    } else if (pos) {
      const long = pos.d === 1;
      if (long ? bar.low <= pos.sl : bar.high >= pos.sl) {
        trades.push(closeTrade(pos, T, pos.sl, pos.be ? 'break-even' : 'stop', cost));
        pos = null;
      } else if (long ? bar.high >= pos.tp : bar.low <= pos.tp) {
        trades.push(closeTrade(pos, T, pos.tp, 'target', cost));
        pos = null;
      } else if (T - pos.t >= p.maxDays * 86400) {
        trades.push(closeTrade(pos, T, bar.close, 'time', cost));
        pos = null;
      } else if (p.beR > 0 && !pos.be) {
        const excursion = long ? bar.high - pos.e : pos.e - bar.low;
        if (excursion >= p.beR * pos.r0) {
          pos.sl = pos.e + pos.d * 0.1 * pos.risk;
          pos.be = true;
        }
      }
    }

    const prevClose = bars[b - 1].close;
    for (const l of ladder) {
      if ((prevClose < l.price && bar.high >= l.price) || (prevClose > l.price && bar.low <= l.price)) {
        crossings.push([l.price, T]);
      }
    }
    const coolS = p.coolHrs * 3600;
    if (crossings.length > 0 && T - crossings[0][1] > coolS) crossings = crossings.filter(([, at]) => !(T - at > coolS));

    if (pos) continue;

    const u = T + 3600;
    const sig = evaluateSignals(ctx, u);
    if (!sig || !sig.ready) continue;
    if (lastBuild === null || u - lastBuild >= LADDER_REBUILD_S) {
      ladder = buildLevelLadder(ctx, u, sig.px);
      lastBuild = u;
    }
    const dir = signalDirection(sig, p.needSig);
    if (dir === 0 || (dir === 1 && !p.allowLong) || (dir === -1 && !p.allowShort)) continue;
    const level = nextLevel(ladder, bar.close, dir);
    if (!level || level.score < p.strongMin) continue;
    if (crossings.some(([price]) => Math.abs(level.price - price) / level.price < COOL_DOWN_NEAR)) continue;
    const sizing = sizeOrder(level.price, sig.atr1, p);
    if (!sizing) continue;
    pending = { side: dir, level: level.price, ...sizing };
  }
  return { trades, open: pos };
}

export function backtestStats(trades: readonly BacktestTrade[]): BacktestStats | null {
  if (trades.length === 0) return null;
  let totalR = 0;
  let wins = 0;
  let gains = 0;
  let losses = 0;
  let peak = 0;
  let maxDD = 0;
  for (const t of trades) {
    totalR += t.R;
    if (t.R > 0) {
      wins++;
      gains += t.R;
    } else losses -= t.R;
    peak = Math.max(peak, totalR);
    maxDD = Math.max(maxDD, peak - totalR);
  }
  return {
    n: trades.length,
    winRate: wins / trades.length,
    avgR: totalR / trades.length,
    totalR,
    pf: losses === 0 ? null : gains / losses,
    maxDD,
  };
}
