// The market as it stood when a trade note was written: price and changes, a read of four
// timeframes, book and depth figures, CVD, derivatives, fear & greed, the chart's latest read and
// the exchanges that were open. Candles are fetched; everything else is read from the stores.
import { signedFixed } from '../../lib/numberText';
import { get, type Readable } from 'svelte/store';
import { fetchCandles, inDesktopShell } from '../../lib/backendApi';
import type { ChartCandle, OrderbookAggregatePayload } from '../../lib/backendTypes';
import { anchoredVwap, marketStructure, periodStart, volumeAnalysis, volumeProfile, type Trend } from '../../lib/analysis/chart';
import { ema, INTERVAL_SECONDS, isNum, rsiSeries, type Ohlcv } from '../../lib/analysis/indicators';
import { syntheticCandles } from '../../lib/analysis/previewCandles';
import { depthState, type DepthState } from '../../lib/stores/depth';
import * as stores from '../../lib/stores/market';
import { computeMarketState, markets, type Market, type MarketState } from '../../lib/marketCalendar';

export interface FrameRead {
  tf: string;
  trend: Trend;
  lastBreak: string | null;
  rsi: number | null;
  vsEma50: number | null;
  vsEma200: number | null;
  relVolume: number | null;
  upVolumeShare: number | null;
  range20: { high: number; low: number; posPct: number | null };
}

export interface PriceWall {
  price: number;
  usd: number;
}

export interface SnapshotPoi {
  price: number;
  score: number;
  sources: string[];
}

export interface MarketSnapshot {
  symbol: string;
  at: number;
  quote?: 'USDT';
  errors?: string[];
  frames?: Record<string, FrameRead>;
  price?: number | null;
  change24h?: number | null;
  changes?: { '1h': number; '4h': number; '24h': number; '7d': number };
  day?: { high: number; low: number };
  profile3d?: { poc: number; vah: number; val: number };
  weekVwap?: number;
  candleClose?: number;
  book?: {
    bestBid: number | null;
    bestAsk: number | null;
    spreadPct: number | null;
    nearBidPct: number | null;
    wholeBidPct: number | null;
    venues: number;
  };
  deepBook?: { within: number; bidPct: number; topBid: PriceWall | null; topAsk: PriceWall | null };
  cvd24h?: number;
  derivs?: { fundingPct: number | null; oiUsd: number | null };
  fearGreed?: { value: number; label: string | null };
  chart?: {
    interval: string;
    lean: 'bull' | 'bear' | 'flat' | null;
    read: string[];
    poisAbove: SnapshotPoi[];
    poisBelow: SnapshotPoi[];
  };
  sessions?: string[];
}

export interface ChartInsightRead {
  symbol: string;
  interval: string;
  lean?: 'bull' | 'bear' | 'flat' | null;
  rows?: { label: string; text: string }[];
  pois?: { price: number; score: number; sources: string[]; side: 'resistance' | 'support' }[];
  at: number;
}

type CandleGenerator = (symbol: string, seconds: number, limit: number) => Ohlcv[];

export interface SnapshotSources {
  prices: Readonly<Record<string, Readable<number>>>;
  priceSources: Readable<Record<string, unknown>>;
  priceChange24h: Readable<Record<string, number>>;
  orderbooks: Readable<Record<string, OrderbookAggregatePayload>>;
  cvd: Readable<Record<string, { cvd: number }>>;
  openInterest: Readable<Record<string, { fundingRatePct?: number | null; openInterestUsd?: number | null }>>;
  fearGreed: Readable<{ value: number; classification?: string | null } | null>;
  chartInsight: Readable<unknown>;
  depthState: Readable<Pick<DepthState, 'symbol' | 'summary'>>;
  markets: readonly Market[];
  computeMarketState: (market: Market, nowMs: number) => MarketState;
  mock?: CandleGenerator;
  /** Seams for tests; the desktop shell's candle command and the clock by default. */
  fetchCandles?: (symbol: string, interval: string, limit: number) => Promise<readonly Ohlcv[] | null>;
  inShell?: () => boolean;
  now?: () => number;
}

export const SNAPSHOT_FRAMES: ReadonlyArray<readonly [string, number]> = [
  ['15m', 200],
  ['1h', 300],
  ['4h', 300],
  ['1d', 220],
];
export const CHART_READ_FRESH_MS = 120_000;

const nullable = (v: unknown): number | null => (isNum(v) ? v : null);
const lastOf = (series: readonly (number | null)[]) => {
  const v = series.at(-1);
  return isNum(v) ? v : null;
};

export function readFrame(candles: readonly Ohlcv[] | null | undefined, tf: string): FrameRead | null {
  if (!candles || candles.length < 30) return null;
  const closes = candles.map((c) => c.close);
  const L = closes[closes.length - 1];
  const structure = marketStructure(candles, tf === '1d' ? 3 : 5);
  const volume = volumeAnalysis(candles);
  const ev = structure.lastEvent;
  const e50 = lastOf(ema(closes, 50));
  const e200 = candles.length >= 200 ? lastOf(ema(closes, 200)) : null;
  const recent = candles.slice(-20);
  const high = Math.max(...recent.map((c) => c.high));
  const low = Math.min(...recent.map((c) => c.low));
  return {
    tf,
    trend: structure.trend,
    lastBreak: ev ? `${ev.kind} ${ev.dir > 0 ? 'up' : 'down'}, ${candles.length - 1 - ev.i} bars ago` : null,
    rsi: lastOf(rsiSeries(closes, 14)),
    vsEma50: e50 !== null && e50 > 0 ? ((L - e50) / e50) * 100 : null,
    vsEma200: e200 !== null && e200 > 0 ? ((L - e200) / e200) * 100 : null,
    relVolume: nullable(volume.last?.rvol),
    upVolumeShare: nullable(volume.buyShare),
    range20: { high, low, posPct: high > low ? ((L - low) / (high - low)) * 100 : null },
  };
}

const TREND_WORDS: Record<Trend, string> = { up: 'uptrend', down: 'downtrend', range: 'no clear trend' };

export function describeFrame(f: FrameRead | null | undefined): string {
  if (!f) return '';
  const parts = [`${f.tf}: ${TREND_WORDS[f.trend] ?? 'no clear trend'}`];
  if (isNum(f.rsi)) parts.push(`RSI ${f.rsi.toFixed(0)}`);
  if (isNum(f.vsEma50)) parts.push(`${f.vsEma50 >= 0 ? 'above' : 'below'} EMA50 (${signedFixed(f.vsEma50, 1, '-', '+')}%)`);
  if (isNum(f.relVolume)) parts.push(`vol ${f.relVolume.toFixed(1)}× avg`);
  if (f.lastBreak) parts.push(f.lastBreak);
  return parts.join(' · ');
}

const errorMessage = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
const pct = (now: number, past: number) => ((now - past) / past) * 100;
const wall = (c: { price: number; usd: number } | null | undefined): PriceWall | null => (c ? { price: c.price, usd: c.usd } : null);

export async function captureMarketSnapshot(symbol: string, sources: SnapshotSources): Promise<MarketSnapshot> {
  const now = sources.now ?? Date.now;
  const at = now();
  const snap: MarketSnapshot = { symbol, at, quote: 'USDT', frames: {}, errors: [] };
  const store = sources.prices[symbol];
  if (get(sources.priceSources)[symbol] && store) {
    snap.price = get(store);
    snap.change24h = get(sources.priceChange24h)[symbol] ?? null;
  }

  const inShell = sources.inShell ?? (() => inDesktopShell);
  const request = async (interval: string, limit: number): Promise<readonly Ohlcv[] | null> => {
    if (inShell()) {
      const fetch = sources.fetchCandles ?? ((s: string, i: string, l: number) => fetchCandles(s, i, l, 'perp') as Promise<ChartCandle[] | null>);
      return fetch(symbol, interval, limit);
    }
    return sources.mock ? sources.mock(symbol, INTERVAL_SECONDS[interval], limit) : null;
  };
  const series = await Promise.all(
    SNAPSHOT_FRAMES.map(async ([interval, limit]) => {
      try {
        return await request(interval, limit);
      } catch (err) {
        snap.errors!.push(`${interval} candles: ${errorMessage(err)}`);
        return null;
      }
    }),
  );
  const byInterval = Object.fromEntries(SNAPSHOT_FRAMES.map(([interval], i) => [interval, series[i] ?? null]));
  for (const [interval] of SNAPSHOT_FRAMES) {
    const read = readFrame(byInterval[interval], interval);
    if (read) snap.frames![interval] = read;
  }

  const hourly = byInterval['1h'] ?? [];
  const quarter = byInterval['15m'] ?? [];
  const lastClose = hourly.at(-1)?.close ?? quarter.at(-1)?.close ?? null;
  if (snap.price === undefined || snap.price === null) snap.price = lastClose;
  if (hourly.length > 170 && lastClose !== null) {
    const back = (n: number) => pct(lastClose, hourly[hourly.length - 1 - n].close);
    snap.changes = { '1h': back(1), '4h': back(4), '24h': back(24), '7d': back(168) };
    const day = hourly.slice(-24);
    snap.day = { high: Math.max(...day.map((c) => c.high)), low: Math.min(...day.map((c) => c.low)) };
    const profile = volumeProfile(hourly.slice(-72), 48);
    if (profile) snap.profile3d = { poc: profile.poc, vah: profile.vah, val: profile.val };
    const vwap = anchoredVwap(hourly, periodStart(hourly[hourly.length - 1].time, 'week')).at(-1);
    if (vwap) snap.weekVwap = vwap.value;
    snap.candleClose = lastClose;
  }

  const book = get(sources.orderbooks)[symbol];
  if (book) {
    snap.book = {
      bestBid: nullable(book.bestBid),
      bestAsk: nullable(book.bestAsk),
      spreadPct: nullable(book.spreadPct),
      nearBidPct: nullable(book.nearBuyPressurePct),
      wholeBidPct: nullable(book.buyPressurePct),
      venues: Array.isArray(book.sources) ? book.sources.length : 0,
    };
  }
  const depth = get(sources.depthState);
  if (depth.symbol === symbol && depth.summary) {
    const s = depth.summary;
    snap.deepBook = { within: s.pct, bidPct: s.bidPct, topBid: wall(s.topBid), topAsk: wall(s.topAsk) };
  }
  const flow = get(sources.cvd)[symbol];
  if (flow && isNum(flow.cvd)) snap.cvd24h = flow.cvd;
  const oi = get(sources.openInterest)[symbol];
  if (oi) snap.derivs = { fundingPct: nullable(oi.fundingRatePct), oiUsd: nullable(oi.openInterestUsd) };
  const fg = get(sources.fearGreed);
  if (fg && isNum(fg.value)) snap.fearGreed = { value: fg.value, label: fg.classification ?? null };

  const insight = get(sources.chartInsight) as ChartInsightRead | null;
  if (insight && insight.symbol === symbol && isNum(insight.at) && at - insight.at < CHART_READ_FRESH_MS) {
    const pois = insight.pois ?? [];
    const reduce = (p: SnapshotPoi) => ({ price: p.price, score: p.score, sources: [...p.sources] });
    snap.chart = {
      interval: insight.interval,
      lean: insight.lean ?? null,
      read: (insight.rows ?? []).map((r) => `${r.label}: ${r.text}`),
      poisAbove: pois.filter((p) => p.side === 'resistance').sort((a, b) => a.price - b.price).slice(0, 2).map(reduce),
      poisBelow: pois.filter((p) => p.side === 'support').sort((a, b) => b.price - a.price).slice(0, 2).map(reduce),
    };
  }
  snap.sessions = sources.markets.filter((m) => sources.computeMarketState(m, at).status === 'open').map((m) => m.code);
  return snap;
}

/** The capture, or its error-only form when it fails as a whole. */
export async function captureOrError(symbol: string, sources: SnapshotSources): Promise<MarketSnapshot> {
  const at = (sources.now ?? Date.now)();
  try {
    return await captureMarketSnapshot(symbol, sources);
  } catch (err) {
    return { symbol, at, errors: [errorMessage(err)] };
  }
}

/** The page's own stores and calendar, with synthetic candles outside the desktop shell. */
export function pageSnapshotSources(): SnapshotSources {
  return {
    prices: stores.prices,
    priceSources: stores.priceSources,
    priceChange24h: stores.priceChange24h,
    orderbooks: stores.orderbooks,
    cvd: stores.cvd,
    openInterest: stores.openInterest,
    fearGreed: stores.fearGreed,
    chartInsight: stores.chartInsight,
    depthState,
    markets,
    computeMarketState,
    mock: (symbol, seconds, limit) => syntheticCandles(symbol, seconds, limit),
  };
}

export const SNAPSHOT_FRESH_MS = 120_000;

/** Whether saving a note must capture again: no good snapshot, or one finished over 2 minutes ago. */
export const snapshotStale = (snapshot: MarketSnapshot | null, capturedAt: number, now: number): boolean =>
  !snapshot || !capturedAt || now - capturedAt > SNAPSHOT_FRESH_MS;

/** Captures for the draft's coin as it is now; null when the coin changed before the answer came. */
export async function captureForDraft(
  coin: () => string,
  capture: (symbol: string) => Promise<MarketSnapshot>,
): Promise<MarketSnapshot | null> {
  const symbol = coin();
  const result = await capture(symbol);
  return coin() === symbol ? result : null;
}
