// What the chart view draws, as plain data: the number formats, the live-candle merge, the
// aggregated book's walls, the price-line groups and the markers. No chart library here, so the
// rules can be checked without a canvas.
import { INTERVAL_SECONDS, isNum, type Ohlcv } from '../../lib/analysis/indicators';
import type { LiqCluster, LiqLevel, MarketStructure, PatternHit, VolumeAnalysis, VolumeProfile } from '../../lib/analysis/chart';
import type { DepthCluster } from '../../lib/analysis/depth';
import type { BacktestTrade, OpenPosition } from '../../lib/analysis/backtest';
import type { StrategySetup } from '../../lib/analysis/strategy';
import { bandText, bands, signedFixed, type Band } from '../../lib/numberText';
import type { PointOfInterest } from './pois';
import type { LiquidationPayload, MergedBookLevel, SignalPayload, WhaleTxPayload } from '../../lib/backendTypes';

export const CHART_INTERVALS = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w', '1M'] as const;
export const MAX_CANDLES = 1500;

export const COLORS = Object.freeze({
  bull: '#2dd4bf',
  bear: '#fb7185',
  brand: '#7c6cf6',
  warn: '#f5a623',
  strong: '#6ee7b7',
  weak: '#4b5563',
  bos: '#94a3b8',
  choch: '#facc15',
});
export const LEV_COLORS: Readonly<Record<number, string>> = Object.freeze({ 10: '#2dd4bf', 25: '#60a5fa', 50: '#f59e0b', 100: '#ef4444' });
export const VWAP_COLORS = ['#38bdf8', '#e879f9'];

export type OverlayKey =
  | 'poi' | 'whales' | 'walls' | 'depth' | 'profile' | 'vwap' | 'structure' | 'volume'
  | 'levels' | 'estLiq' | 'realLiq' | 'ema' | 'trades' | 'setup' | 'patterns';

export const overlayChips: readonly { key: OverlayKey; label: string; dot: string }[] = Object.freeze([
  { key: 'poi', label: 'POIs', dot: '#34d399' },
  { key: 'whales', label: 'Whales', dot: '#38bdf8' },
  { key: 'walls', label: 'Book clusters', dot: '#22c55e' },
  { key: 'depth', label: 'Depth profile', dot: '#86efac' },
  { key: 'profile', label: 'Volume profile', dot: '#fbbf24' },
  { key: 'vwap', label: 'VWAP', dot: '#38bdf8' },
  { key: 'structure', label: 'Structure', dot: '#facc15' },
  { key: 'volume', label: 'Volume spikes', dot: '#f97316' },
  { key: 'levels', label: 'Key levels', dot: '#6ee7b7' },
  { key: 'estLiq', label: 'Liq. levels (est.)', dot: '#f59e0b' },
  { key: 'realLiq', label: 'Liquidations', dot: '#f43f5e' },
  { key: 'ema', label: 'EMA 50/200', dot: '#7c6cf6' },
  { key: 'trades', label: 'Strategy trades', dot: '#a78bfa' },
  { key: 'setup', label: 'Live setup', dot: '#e8eaf0' },
  { key: 'patterns', label: 'Patterns', dot: '#f5a623' },
]);

export type Overlays = Record<OverlayKey, boolean>;
export const OVERLAY_DEFAULTS: Readonly<Overlays> = Object.freeze(
  Object.fromEntries(overlayChips.map((c) => [c.key, c.key !== 'patterns'])) as Overlays,
);

export const intervalSeconds = (interval: string): number => INTERVAL_SECONDS[interval] ?? 900;

// ---- formats ----

// One formatter for every call: toLocaleString with options builds a new one each time, and the
// panels format dozens of prices per update.
const PRICES: readonly Band[] = [
  // At most one decimal: levels and prints sit on whole prices.
  ...bands([[100, 1, '', 1]], { group: true, trim: true }),
  ...bands([
    [1, 1, '', 2],
    [0.001, 1, '', 4],
    [0, 1, '', 8],
  ]),
];

export function fmtPrice(v: number | null | undefined): string {
  if (!isNum(v)) return '—';
  return bandText(v, PRICES);
}

const USD: readonly Band[] = bands([
  [1e9, 1e9, 'B', 2],
  [1e6, 1e6, 'M', 2],
  [1e3, 1e3, 'K', 0],
  [0, 1, '', 0],
]);

export function fmtUsd(v: number): string {
  return bandText(v, USD, { prefix: '$' });
}

export function fmtAge(ms: number | null | undefined): string {
  if (!isNum(ms)) return '';
  if (ms < 60_000) return 'new';
  const mins = Math.floor(ms / 60_000);
  if (mins < 60) return `${mins}m`;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return m === 0 ? `${h}h` : `${h}h${m}m`;
}

export function pricePrecision(last: number | null | undefined): number {
  if (!isNum(last)) return 2;
  if (last < 0.0001) return 9;
  if (last < 0.01) return 6;
  if (last < 1) return 4;
  if (last < 100) return 3;
  return 1;
}

/**
 * The locale for the chart's own axis labels: the page's language when Intl knows it, else en-US.
 * A system without a locale hands WebKit a language such as "c", and every date the chart library
 * formats with it throws, which leaves the chart blank.
 */
export function chartLocale(language: string | undefined): string {
  try {
    if (language && Intl.DateTimeFormat.supportedLocalesOf([language]).length > 0) return language;
  } catch {
    // not a language tag at all
  }
  return 'en-US';
}

/** Open time of the last candle at or before t (seconds; milliseconds are recognised), or null. */
export function barTimeAt(candles: readonly { time: number }[], t: number): number | null {
  const s = t > 1e11 ? t / 1000 : t;
  let lo = 0;
  let hi = candles.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid].time <= s) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found < 0 ? null : candles[found].time;
}

/** Coin field entry: upper case, letters and digits only; null when nothing is left. */
export function coinFromEntry(text: string): string | null {
  const coin = text.toUpperCase().replace(/[^A-Z0-9]/g, '');
  return coin ? coin : null;
}

// ---- live merge ----

const LONG_INTERVALS = new Set(['1d', '1w', '1M']);

/** Spot day, week and month bars from the live stream open at other hours than the fetched ones. */
export const liveNeedsAlignment = (market: string, interval: string): boolean => market === 'spot' && LONG_INTERVALS.has(interval);

export function nextBarTime(time: number, interval: string): number {
  if (interval === '1M') {
    const d = new Date(time * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) / 1000;
  }
  return time + intervalSeconds(interval);
}

/**
 * Merges a live candle into the list (a new array when anything changed, else the same one): it
 * replaces the last bar when it has its time (a volume-less update keeps the volume), is appended
 * when newer, and is ignored when older. With `aligned` a newer candle is taken only when it opens
 * exactly the next bar. The list keeps its last 1,500 bars plus the new one.
 */
export function mergeLiveCandle<T extends Ohlcv>(list: readonly T[], c: T, interval = '', aligned = false): readonly T[] {
  if (!c || !isNum(c.time) || !isNum(c.close)) return list;
  const last = list.at(-1);
  if (!last) return [c];
  if (c.time === last.time) {
    const merged = { ...last, ...c, volume: isNum(c.volume) ? c.volume : last.volume };
    return [...list.slice(0, -1), merged];
  }
  if (c.time < last.time) return list;
  if (aligned && c.time !== nextBarTime(last.time, interval)) return list;
  return [...list.slice(-MAX_CANDLES), c];
}

/**
 * The bars a chart series takes through update() to go from `prev` to `next`: every bar from the
 * first one that changed to the end. update() only touches the last bar or appends, so when a bar
 * before prev's last changed (or the head moved) the answer is null: set the whole list again.
 */
export function barsToUpdate<T>(prev: readonly T[], next: readonly T[], maxTail = 8): readonly T[] | null {
  if (prev.length === 0 || next.length < prev.length || next.length - prev.length > maxTail) return null;
  let i = 0;
  while (i < prev.length && prev[i] === next[i]) i++;
  if (i < prev.length - 1) return null;
  return next.slice(i);
}

// ---- aggregated-book walls ----

export interface BookWall {
  price: number;
  notional: number;
  exchanges: string[];
}

export function bookWalls(levels: readonly MergedBookLevel[] | null | undefined, px: number | null): BookWall[] {
  if (!levels || !isNum(px) || px <= 0) return [];
  const buckets = new Map<number, { pn: number; notional: number; exchanges: Set<string> }>();
  for (const l of levels) {
    if (!l.wall || !isNum(l.price) || !isNum(l.qty)) continue;
    const k = Math.round(l.price / (px * 0.0005));
    const b = buckets.get(k) ?? { pn: 0, notional: 0, exchanges: new Set<string>() };
    const n = l.price * l.qty;
    b.pn += l.price * n;
    b.notional += n;
    b.exchanges.add(l.exchange);
    buckets.set(k, b);
  }
  return [...buckets.values()]
    .filter((b) => b.notional > 0)
    .map((b) => ({ price: b.pn / b.notional, notional: b.notional, exchanges: [...b.exchanges] }))
    .sort((a, b) => b.notional - a.notional)
    .slice(0, 3);
}

// ---- price lines ----

export type LineStyleName = 'solid' | 'dotted' | 'dashed' | 'largeDashed';

export interface PriceLineSpec {
  price: number;
  color: string;
  lineWidth: number;
  lineStyle: LineStyleName;
  axisLabelVisible: boolean;
  title: string;
}

const line = (price: number, color: string, o: Partial<PriceLineSpec> = {}): PriceLineSpec => ({
  price,
  color,
  lineWidth: 1,
  lineStyle: 'solid',
  axisLabelVisible: true,
  title: '',
  ...o,
});

export function levelLines(setup: StrategySetup | null, strongMin: number): PriceLineSpec[] {
  return (setup?.ladder ?? []).map((l) =>
    l.score >= strongMin
      ? line(l.price, COLORS.strong, { lineWidth: 2, title: `${l.sources} ${l.score.toFixed(1)}` })
      : line(l.price, COLORS.weak, { axisLabelVisible: false }),
  );
}

export function estLiqLines(levels: readonly LiqLevel[], clusters: readonly LiqCluster[]): PriceLineSpec[] {
  return [
    ...levels.map((l) =>
      line(l.price, LEV_COLORS[l.lev] ?? COLORS.warn, {
        lineStyle: 'dotted',
        axisLabelVisible: false,
        title: `${l.lev}x ${l.side === 'short' ? 'S' : 'L'}`,
      }),
    ),
    ...clusters.map((c) => line(c.price, COLORS.warn, { lineStyle: 'dashed', axisLabelVisible: false, title: `liq ×${c.count}` })),
  ];
}

const insideAny = (price: number, pois: readonly PointOfInterest[]) => pois.some((p) => price >= p.lo && price <= p.hi);

export function wallLines(
  clusters: readonly DepthCluster[],
  bookWallsBySide: { bids: readonly BookWall[]; asks: readonly BookWall[] },
  pois: readonly PointOfInterest[] | null,
): PriceLineSpec[] {
  if (clusters.length > 0) {
    return clusters.map((c) => {
      const quiet = pois !== null && insideAny(c.price, pois);
      const age = c.ageMs > 60_000 ? ` · ${fmtAge(c.ageMs)}` : '';
      return line(c.price, c.side === 'bid' ? 'rgba(34,197,94,0.8)' : 'rgba(244,63,94,0.8)', {
        lineStyle: c.ageMs > 300_000 ? 'solid' : 'largeDashed',
        lineWidth: c.strength >= 5 ? 2 : 1,
        axisLabelVisible: !quiet,
        title: quiet ? '' : `${c.side === 'bid' ? 'BID' : 'ASK'} ${fmtUsd(c.usd)} · ${c.venues}v${age}`,
      });
    });
  }
  return [
    ...bookWallsBySide.bids.map((w) => line(w.price, '#22c55e', { lineStyle: 'largeDashed', lineWidth: 2, title: `BID WALL ${fmtUsd(w.notional)}` })),
    ...bookWallsBySide.asks.map((w) => line(w.price, '#f43f5e', { lineStyle: 'largeDashed', lineWidth: 2, title: `ASK WALL ${fmtUsd(w.notional)}` })),
  ];
}

export function setupLines(setup: StrategySetup | null, open: OpenPosition | null): PriceLineSpec[] {
  if (open) {
    return [
      line(open.e, COLORS.brand, { lineWidth: 2, title: `OPEN ${open.d === 1 ? 'LONG' : 'SHORT'} ${open.lev}x` }),
      line(open.sl, COLORS.bear, { lineStyle: 'dashed', title: open.be ? 'STOP (BE)' : 'STOP' }),
      line(open.tp, COLORS.bull, { lineStyle: 'dashed', title: 'TARGET' }),
    ];
  }
  const o = setup?.order;
  if (!o) return [];
  return [
    line(o.entry, COLORS.brand, { lineWidth: 2, title: `${o.side === 1 ? 'BUY' : 'SELL'} STOP ${o.lev}x` }),
    line(o.stop, COLORS.bear, { lineStyle: 'dashed', title: 'STOP' }),
    line(o.target, COLORS.bull, { lineStyle: 'dashed', title: 'TARGET' }),
    line(o.liq, COLORS.warn, { lineStyle: 'dotted', title: `LIQ ${o.lev}x` }),
  ];
}

export function profileLines(profile: VolumeProfile | null): PriceLineSpec[] {
  if (!profile) return [];
  const edge = 'rgba(251,191,36,0.55)';
  return [
    line(profile.poc, '#fbbf24', { lineWidth: 2, title: 'POC' }),
    line(profile.vah, edge, { lineStyle: 'dotted', axisLabelVisible: false, title: 'VAH' }),
    line(profile.val, edge, { lineStyle: 'dotted', axisLabelVisible: false, title: 'VAL' }),
  ];
}

export function poiLines(pois: readonly PointOfInterest[]): PriceLineSpec[] {
  return pois.map((p) =>
    line(p.price, p.side === 'support' ? '#34d399' : '#fb923c', { lineWidth: p.score >= 5 ? 3 : 2, title: `★ ${p.score}` }),
  );
}

// ---- markers ----

export interface MarkerSpec {
  time: number;
  position: 'aboveBar' | 'belowBar';
  color: string;
  shape: 'circle' | 'square' | 'arrowUp' | 'arrowDown';
  text: string;
  size?: number;
}

export type MarkerOverlay = 'patterns' | 'trades' | 'realLiq' | 'whales' | 'structure' | 'volume';

export interface MarkerInput {
  candles: readonly { time: number }[];
  symbol: string;
  interval: string;
  /** Only the switches that add markers, so the others can change without rebuilding them. */
  overlays: Pick<Overlays, MarkerOverlay>;
  signals?: readonly SignalPayload[];
  trades?: readonly BacktestTrade[];
  open?: OpenPosition | null;
  liqs?: readonly LiquidationPayload[];
  whaleTxs?: readonly WhaleTxPayload[];
  struct?: MarketStructure | null;
  vol?: VolumeAnalysis | null;
  patterns?: readonly PatternHit[];
}

const signed = signedFixed;

export function buildMarkers(m: MarkerInput): MarkerSpec[] {
  const out: MarkerSpec[] = [];
  const at = (t: number) => barTimeAt(m.candles, t);
  const push = (t: number | null, spec: Omit<MarkerSpec, 'time'>) => {
    if (t !== null) out.push({ time: t, ...spec });
  };
  const o = m.overlays;
  if (o.patterns) {
    for (const s of m.signals ?? []) {
      if (s.symbol !== m.symbol || s.interval !== m.interval || !isNum(s.candleTime)) continue;
      const t = at(s.candleTime);
      if (s.kind === 'orderblock') push(t, { position: 'aboveBar', color: COLORS.brand, shape: 'circle', text: 'OB' });
      else if (s.kind === 'liquidity-grab') {
        const above = s.message.includes('above');
        push(t, { position: above ? 'aboveBar' : 'belowBar', color: COLORS.warn, shape: 'arrowDown', text: 'GRAB' });
      } else if (s.kind === 'fakeout') push(t, { position: 'aboveBar', color: COLORS.warn, shape: 'square', text: 'FAKE' });
    }
  }
  if (o.trades) {
    for (const tr of m.trades ?? []) {
      const long = tr.side === 1;
      push(at(tr.entryTime), {
        position: long ? 'belowBar' : 'aboveBar',
        color: COLORS.brand,
        shape: long ? 'arrowUp' : 'arrowDown',
        text: `${long ? 'L' : 'S'} ${tr.lev}x`,
      });
      push(at(tr.exitTime), {
        position: long ? 'aboveBar' : 'belowBar',
        color: tr.R > 0 ? COLORS.bull : COLORS.bear,
        shape: 'circle',
        text: `${signed(tr.R, 1)}R`,
      });
    }
    if (m.open) {
      const long = m.open.d === 1;
      push(at(m.open.t), { position: long ? 'belowBar' : 'aboveBar', color: COLORS.brand, shape: long ? 'arrowUp' : 'arrowDown', text: 'OPEN' });
    }
  }
  if (o.realLiq) {
    const groups = new Map<string, { t: number; side: 'long' | 'short'; n: number }>();
    for (const l of m.liqs ?? []) {
      if (l.symbol !== m.symbol) continue;
      const t = at(l.ts);
      if (t === null) continue;
      const key = `${t}|${l.side}`;
      const g = groups.get(key) ?? { t, side: l.side, n: 0 };
      g.n++;
      groups.set(key, g);
    }
    for (const g of groups.values()) {
      const long = g.side === 'long';
      const text = `${long ? 'L' : 'S'}-liq${g.n > 1 ? `×${g.n}` : ''}`;
      push(g.t, { position: long ? 'belowBar' : 'aboveBar', color: long ? '#f43f5e' : '#22c55e', shape: 'circle', text });
    }
  }
  if (o.whales && m.symbol === 'BTC') {
    const tagged = (m.whaleTxs ?? []).filter((w) => w.tag === 'exchange_deposit' || w.tag === 'exchange_withdrawal').slice(0, 20);
    for (const w of tagged) {
      const btc = Math.round(w.valueBtc);
      const dep = w.tag === 'exchange_deposit';
      push(at(w.ts), {
        position: dep ? 'aboveBar' : 'belowBar',
        color: dep ? '#f472b6' : '#38bdf8',
        shape: 'square',
        size: 0.7,
        text: dep ? `🐋 →EX ${btc}₿` : `🐋 EX→ ${btc}₿`,
      });
    }
  }
  if (o.structure && m.struct) {
    for (const e of m.struct.events.slice(-8)) {
      const up = e.dir === 1;
      push(e.time, {
        position: up ? 'aboveBar' : 'belowBar',
        color: e.kind === 'BOS' ? COLORS.bos : COLORS.choch,
        shape: up ? 'arrowUp' : 'arrowDown',
        text: e.kind,
      });
    }
    for (const s of m.struct.swings.filter((s) => s.label.length === 2).slice(-6)) {
      push(s.time, { position: s.kind === 'H' ? 'aboveBar' : 'belowBar', color: 'rgba(148,163,184,0.75)', shape: 'circle', size: 0.4, text: s.label });
    }
  }
  if (o.volume) {
    for (const s of (m.vol?.spikes ?? []).filter((s) => s.kind === 'climax' || s.kind === 'absorption').slice(-10)) {
      const climax = s.kind === 'climax';
      push(s.time, {
        position: s.dir === 1 ? 'belowBar' : 'aboveBar',
        color: climax ? '#f97316' : '#a3e635',
        shape: 'square',
        size: 0.6,
        text: `${climax ? 'CLX' : 'ABS'} ${s.rvol.toFixed(1)}×`,
      });
    }
    for (const p of (m.patterns ?? []).slice(-4)) {
      const up = p.dir === 1;
      push(p.time, {
        position: up ? 'belowBar' : 'aboveBar',
        color: up ? 'rgba(45,212,191,0.8)' : 'rgba(251,113,133,0.8)',
        shape: up ? 'arrowUp' : 'arrowDown',
        size: 0.5,
        text: p.kind === 'pin' ? 'PIN' : 'ENG',
      });
    }
  }
  return out.sort((a, b) => a.time - b.time);
}
