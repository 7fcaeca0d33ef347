// The page's global stores: created once when the main entry loads, written only by the boot feeds
// and the store operations, read by the views through subscription.
import { derived, writable, type Readable, type Writable } from 'svelte/store';
import { numberTween, type NumberTween } from '../tween';
import type {
  CvdPayload,
  EtfFlowsPayload,
  EthFlowPayload,
  BtcFlowPayload,
  ExchangeStatusPayload,
  FearGreedPayload,
  HalvingPayload,
  LegislationStatusPayload,
  LiquidationPayload,
  MarketMacroPayload,
  MempoolFrontrunPayload,
  MempoolStatsPayload,
  MempoolTxPayload,
  NetworkPingPayload,
  NewsPayload,
  NewsStatusPayload,
  OpenInterestPayload,
  OrderbookAggregatePayload,
  PriceAlert,
  SignalPayload,
  TimeframeBiasPayload,
  VolumePayload,
  WhaleTxPayload,
} from '../backendApi';
import { exchangeIds, keyedPriceSymbols, priceSymbols, seedPrices } from './symbols';
import { readJson, readText, writeJson, writeText } from './persist';
import {
  SIGNAL_ACTIVITY_FLOOR,
  liquidationStatsOf,
  mascotMoodFor,
  mempoolChainStatsOf,
  whaleStatsOf,
  type Direction,
  type FiredAlert,
  type LocalBot,
  type SeriesCandle,
  type TileFigures,
} from './rules';

export const PRICE_TWEEN_MS = 350;

// ---- shell ----

export const activeView: Writable<string> = writable('dashboard');
export const paletteOpen: Writable<boolean> = writable(false);

export interface BootProgress {
  total: number;
  done: number;
  current: string;
  failed: string[];
  finished: boolean;
}
export const boot: Writable<BootProgress> = writable({ total: 0, done: 0, current: '', failed: [], finished: false });

// ---- prices ----

const priceStore = (start: number): NumberTween => numberTween(start, { duration: PRICE_TWEEN_MS });

/** One animated store per symbol: crypto ones start at their seed, keyed ones at 0. */
export const prices: Readonly<Record<string, NumberTween>> = Object.freeze(
  Object.fromEntries([
    ...priceSymbols.map((s) => [s, priceStore(seedPrices[s])] as const),
    ...keyedPriceSymbols.map((s) => [s, priceStore(0)] as const),
  ]),
);

export const direction: Writable<Record<string, Direction>> = writable(
  Object.fromEntries(priceSymbols.map((s) => [s, 'flat' as Direction])),
);
export const priceSources: Writable<Record<string, { byExchange: Record<string, number>; sourceCount: number }>> =
  writable({});
export const priceChange24h: Writable<Record<string, number>> = writable({});

/** What one tile shows beside its price; set only when one of them changes, so other tiles stay still. */
export const NO_TILE_FIGURES: TileFigures = Object.freeze({ direction: 'flat', change24h: null, sourceCount: 0, live: false });
export const tileFigures: Readonly<Record<string, Writable<TileFigures>>> = Object.freeze(
  Object.fromEntries([...priceSymbols, ...keyedPriceSymbols].map((s) => [s, writable(NO_TILE_FIGURES)] as const)),
);

export const mascotPct: Readable<number | null> = derived(priceChange24h, ($c) => $c.BTC ?? null);
export const mascotMood = derived(mascotPct, mascotMoodFor);
export const mascotModalOpen: Writable<boolean> = writable(false);
export const confettiTrigger: Writable<{ id: number; x: number; y: number; tone: string } | null> = writable(null);

// ---- books, signals, venues ----

// A book nobody reads is not published: `keptBooks` holds each coin's latest as it came, and the
// store takes them when its first reader subscribes (a view opens, a note takes its snapshot).
export const keptBooks = { latest: new Map<string, OrderbookAggregatePayload>(), read: false };
export const orderbooks: Writable<Record<string, OrderbookAggregatePayload>> = writable({}, (set) => {
  keptBooks.read = true;
  set(Object.fromEntries(keptBooks.latest));
  return () => {
    keptBooks.read = false;
  };
});
export const signals: Writable<SignalPayload[]> = writable([]);
export const signalActivity: Writable<number> = writable(SIGNAL_ACTIVITY_FLOOR);
export const exchangeStatus: Writable<Record<string, Omit<ExchangeStatusPayload, 'exchange'>>> = writable(
  Object.fromEntries(exchangeIds.map((id) => [id, { connected: false }])),
);

// ---- alerts, network, market hours ----

export const alerts: Writable<PriceAlert[]> = writable([]);
export const firedAlerts: Writable<FiredAlert[]> = writable([]);
export const networkPing: Writable<NetworkPingPayload | null> = writable(null);
export const marketNow: Writable<number> = writable(Date.now());

export interface EventPrice {
  price: number;
  kind: 'open' | 'close';
  demo?: boolean;
}
export const EVENT_PRICES_KEY = 'vorlan-market-event-prices-v3';
const storedEventPrices = readJson<unknown>(EVENT_PRICES_KEY, {});
export const eventPrices: Writable<Record<string, EventPrice>> = writable(
  typeof storedEventPrices === 'object' && storedEventPrices !== null && !Array.isArray(storedEventPrices)
    ? (storedEventPrices as Record<string, EventPrice>)
    : {},
);
eventPrices.subscribe((v) => writeJson(EVENT_PRICES_KEY, v));

// ---- flow and derivatives ----

export const cvd: Writable<Record<string, Pick<CvdPayload, 'cvd'>>> = writable({});
export const volume: Writable<Record<string, Omit<VolumePayload, 'symbol'>>> = writable({});
export const volumeHistory: Writable<Readonly<Record<string, number[]>>> = writable({});
export const liquidations: Writable<readonly LiquidationPayload[]> = writable([]);
export const liquidationStats = derived(liquidations, liquidationStatsOf);
export const openInterest: Writable<Record<string, OpenInterestPayload>> = writable({});
export const rsi: Writable<Record<string, Record<string, number | null>>> = writable({});
export const timeframeBias: Writable<Record<string, Record<string, Pick<TimeframeBiasPayload, 'biasPct' | 'direction'>>>> =
  writable({});

// ---- candle series ----

export type CandleSeries = Record<string, SeriesCandle[]>;
export const hourlyHistory: Writable<CandleSeries> = writable({});
export const dailyHistory: Writable<CandleSeries> = writable({});
export const dailyCandles: Writable<CandleSeries> = writable({});
export const monthlyCandles: Writable<CandleSeries> = writable({});

// ---- news and context ----

/** A headline as stored: the preview writes its publication time as an ISO text. */
export type NewsItem = Omit<NewsPayload, 'publishedAt'> & { publishedAt: number | string };
export const news: Writable<readonly NewsItem[]> = writable([]);
export const newsStatus: Writable<NewsStatusPayload | null> = writable(null);
export const legislation: Writable<Record<string, LegislationStatusPayload>> = writable({});
export const marketMacro: Writable<MarketMacroPayload | null> = writable(null);
export const fearGreed: Writable<FearGreedPayload | null> = writable(null);
export const halving: Writable<HalvingPayload | null> = writable(null);
export const etfFlows: Writable<Record<string, EtfFlowsPayload>> = writable({});

// ---- on-chain ----

export const btcFlow: Writable<BtcFlowPayload | null> = writable(null);
export const ethFlow: Writable<EthFlowPayload | null> = writable(null);
export const btcFlowHistory: Writable<number[]> = writable([]);
export const ethFlowHistory: Writable<number[]> = writable([]);
export const whaleTxs: Writable<readonly WhaleTxPayload[]> = writable([]);
export const whaleStats = derived(whaleTxs, whaleStatsOf);
export const mempoolStats: Writable<Record<string, MempoolStatsPayload>> = writable({});
export const mempoolTxs: Writable<readonly MempoolTxPayload[]> = writable([]);
export const mempoolFrontRuns: Writable<MempoolFrontrunPayload[]> = writable([]);
export const mempoolChainStats = derived([mempoolTxs, mempoolFrontRuns], ([$t, $f]) => mempoolChainStatsOf($t, $f));

// ---- bots ----

export const localBots: Writable<readonly LocalBot[]> = writable([]);

// ---- trade notes and chart ----

export const notes: Writable<unknown[]> = writable([]);
export const notesReady: Writable<boolean> = writable(false);
export const notesError: Writable<string | null> = writable(null);
export const NOTES_OPEN_KEY = 'vorlan.notesOpen.v1';
export const notesOpen: Writable<boolean> = writable(readText(NOTES_OPEN_KEY) === '1');
notesOpen.subscribe((open) => writeText(NOTES_OPEN_KEY, open ? '1' : '0'));

export const chartSymbol: Writable<string> = writable('BTC');
export const chartInterval: Writable<string> = writable('15m');
export const chartMarket: Writable<'perp' | 'spot'> = writable('perp');
export const candles: Writable<unknown[]> = writable([]);
export const chartLoading: Writable<boolean> = writable(false);
export const chartError: Writable<string | null> = writable(null);
export const chartInsight: Writable<unknown> = writable(null);
export const depthBandPct: Writable<number> = writable(0.1);

export interface StrategyData {
  symbol: string | null;
  loading: boolean;
  error: string | null;
  ctx: unknown;
  updatedAt: number;
}
export const strategyData: Writable<StrategyData> = writable({ symbol: null, loading: false, error: null, ctx: null, updatedAt: 0 });
