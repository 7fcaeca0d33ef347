// What each event does to the stores. The boot feeds call these with the back end's events inside
// the desktop shell and with sample payloads in a plain browser, so both take the same road.
import { get } from 'svelte/store';
import type {
  AlertFiredPayload,
  BotLogPayload,
  BotStatusPayload,
  BtcFlowPayload,
  CandlePayload,
  CvdPayload,
  EthFlowPayload,
  ExchangeStatusPayload,
  LiquidationPayload,
  MempoolFrontrunPayload,
  MempoolStatsPayload,
  MempoolTxPayload,
  OpenInterestPayload,
  OrderbookAggregatePayload,
  PriceCompositePayload,
  RsiPayload,
  SignalPayload,
  TimeframeBiasPayload,
  VolumePayload,
  WhaleTxPayload,
} from '../backendApi';
import * as s from './market';
import {
  CAPS,
  appendVolumeRatio,
  applyAlertFired,
  applyBotLog,
  applyBotStatus,
  applyPriceComposite,
  insertNews,
  prependCapped,
  prependUnique,
  pruneNews,
  setKey,
  setNested,
  upsertLiveCandle,
  type SeriesCandle,
} from './rules';
import { keyedPriceSymbols, priceSymbols, seedPrices } from './symbols';

// The last target of each price store, for the tick direction.
const priceTargets: Record<string, number> = Object.fromEntries([
  ...priceSymbols.map((sym) => [sym, seedPrices[sym]]),
  ...keyedPriceSymbols.map((sym) => [sym, 0]),
]);

export function applyPrice(p: PriceCompositePayload): void {
  const before = { targets: priceTargets, direction: get(s.direction), sources: get(s.priceSources), change24h: get(s.priceChange24h) };
  const next = applyPriceComposite(before, p);
  if (!next) return;
  priceTargets[p.symbol] = p.price;
  if (next.direction !== before.direction) s.direction.set(next.direction);
  s.priceSources.set(next.sources);
  if (next.change24h !== before.change24h) s.priceChange24h.set(next.change24h);
  // The first price replaces the made-up seed at once instead of gliding from it.
  const first = !Object.hasOwn(before.sources, p.symbol);
  void s.prices[p.symbol].set(p.price, first ? { duration: 0 } : undefined);
}

// A coin's book comes up to five times a second, hundreds of KB each: a frame takes only each coin's
// latest, so the views that read the books work once a frame, not once an event. Without frames (tests,
// no window) a book lands at once; while the page is hidden the latest of each coin waits for the next frame.
let pendingBooks: Map<string, OrderbookAggregatePayload> | null = null;
function flushBooks(): void {
  const batch = pendingBooks;
  pendingBooks = null;
  if (!batch) return;
  s.orderbooks.update((m) => {
    let out = m;
    for (const [symbol, book] of batch) out = setKey(out, symbol, book);
    return out;
  });
}
export const applyOrderbook = (p: OrderbookAggregatePayload) => {
  if (typeof requestAnimationFrame !== 'function') {
    s.orderbooks.update((m) => setKey(m, p.symbol, p));
    return;
  }
  if (!pendingBooks) {
    pendingBooks = new Map();
    requestAnimationFrame(flushBooks);
  }
  pendingBooks.set(p.symbol, p);
};

export function applySignal(p: SignalPayload): void {
  s.signals.update((l) => prependCapped(l, p, CAPS.signals));
  s.signalActivity.set(1);
}

export const applyExchangeStatus = (p: ExchangeStatusPayload) =>
  s.exchangeStatus.update((m) => setKey<Omit<ExchangeStatusPayload, 'exchange'>>(m, p.exchange, { connected: p.connected, reason: p.reason }));

export function applyFiredAlert(p: AlertFiredPayload, now = Date.now()): void {
  const next = applyAlertFired({ alerts: get(s.alerts), fired: get(s.firedAlerts) }, p, now);
  s.alerts.set(next.alerts);
  s.firedAlerts.set(next.fired);
}

export const applyCvd = (p: CvdPayload) => s.cvd.update((m) => setKey(m, p.symbol, { cvd: p.cvd }));

export function applyVolume(p: VolumePayload): void {
  const { symbol, ...rest } = p;
  s.volume.update((m) => setKey(m, symbol, rest));
  s.volumeHistory.update((h) => appendVolumeRatio(h, p));
}

export const applyLiquidation = (p: LiquidationPayload) =>
  s.liquidations.update((l) => prependUnique(l, p, CAPS.liquidations));

export const applyOpenInterest = (p: OpenInterestPayload) => s.openInterest.update((m) => setKey(m, p.symbol, p));

export const applyRsi = (p: RsiPayload) => s.rsi.update((m) => setNested(m, p.symbol, p.interval, p.rsi));

export const applyBias = (p: TimeframeBiasPayload) =>
  s.timeframeBias.update((m) => setNested(m, p.symbol, p.interval, { biasPct: p.biasPct, direction: p.direction }));

/** A live candle into one of the candle-series stores, when it has that store's interval. */
export function applyLiveCandle(store: typeof s.hourlyHistory, interval: string, cap: number | undefined, p: CandlePayload) {
  if (p.interval !== interval) return;
  store.update((m) => setKey(m, p.symbol, upsertLiveCandle(m[p.symbol], p.candle as SeriesCandle, cap)));
}

export const applyNews = (p: s.NewsItem) => s.news.update((l) => insertNews(l, p));
export const pruneStoredNews = (now = Date.now()) => s.news.update((l) => pruneNews(l, now));

export function applyBtcFlow(p: BtcFlowPayload): void {
  s.btcFlow.set(p);
  s.btcFlowHistory.update((l) => prependCapped(l, p.deltaBtc, CAPS.flowHistory));
}

export function applyEthFlow(p: EthFlowPayload): void {
  s.ethFlow.set(p);
  s.ethFlowHistory.update((l) => prependCapped(l, p.deltaEth, CAPS.flowHistory));
}

export const applyWhale = (p: WhaleTxPayload) => s.whaleTxs.update((l) => prependUnique(l, p, CAPS.whaleTxs));

export const applyMempoolStats = (p: MempoolStatsPayload) => s.mempoolStats.update((m) => setKey(m, p.chain, p));
export const applyMempoolTx = (p: MempoolTxPayload) => s.mempoolTxs.update((l) => prependUnique(l, p, CAPS.mempoolTxs));
export const applyFrontrun = (p: MempoolFrontrunPayload) =>
  s.mempoolFrontRuns.update((l) => prependCapped(l, p, CAPS.mempoolFrontRuns));

export const applyBotLogLine = (p: BotLogPayload, now = Date.now()) => s.localBots.update((b) => applyBotLog(b, p, now));
export const applyBotStatusChange = (p: BotStatusPayload, now = Date.now()) =>
  s.localBots.update((b) => applyBotStatus(b, p, now));
