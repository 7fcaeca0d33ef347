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
import * as api from '../backendApi';
import { isRead, onUnread, read, readOnlyWhileShown } from '../shell/reading';
import * as s from './market';
import {
  CAPS,
  appendVolumeRatio,
  applyAlertFired,
  applyBotLog,
  applyBotStatus,
  applyPriceComposite,
  insertNews,
  mergePendingPrice,
  pendingPriceEvents,
  prependCapped,
  prependUnique,
  pruneNews,
  sameComposite,
  setKey,
  setKeys,
  setNested,
  sameTileFigures,
  tileFiguresOf,
  upsertLiveCandle,
  type PendingPrice,
  type PriceState,
  type SeriesCandle,
  type TileFigures,
} from './rules';
import { keyedLane, listLane } from './frameBatch';
import { keyedPriceSymbols, priceSymbols, seedPrices } from './symbols';

// The last target of each price store, for the tick direction.
const priceTargets: Record<string, number> = Object.fromEntries([
  ...priceSymbols.map((sym) => [sym, seedPrices[sym]]),
  ...keyedPriceSymbols.map((sym) => [sym, 0]),
]);

// The high-rate events land once a frame (frameBatch.ts): a frame's composites of all the coins are
// one update of each price store, and each coin's price store is sent only its frame's last target.
function landPrices(pending: PendingPrice[]): void {
  const before = { targets: priceTargets, direction: get(s.direction), sources: get(s.priceSources), change24h: get(s.priceChange24h) };
  let state: PriceState = before;
  const landed: Array<[symbol: string, price: number, first: boolean]> = [];
  for (const merged of pending) {
    const symbol = merged.latest.symbol;
    // The first price replaces the made-up seed at once instead of gliding from it.
    const first = !Object.hasOwn(state.sources, symbol);
    let known = true;
    for (const p of pendingPriceEvents(merged)) {
      const next = applyPriceComposite(state, p);
      if (!next) {
        known = false;
        break;
      }
      state = next;
    }
    if (known) landed.push([symbol, merged.latest.price, first]);
  }
  if (landed.length === 0) return;
  for (const [symbol, price] of landed) priceTargets[symbol] = price;
  if (state.direction !== before.direction) s.direction.set(state.direction);
  s.priceSources.set(state.sources);
  if (state.change24h !== before.change24h) s.priceChange24h.set(state.change24h);
  for (const [symbol, price, first] of landed) {
    void s.prices[symbol].set(price, first ? { duration: 0 } : undefined);
    const figures = tileFiguresOf(state, symbol);
    if (!sameTileFigures(shownFigures.get(symbol), figures)) {
      shownFigures.set(symbol, figures);
      s.tileFigures[symbol].set(figures);
    }
  }
}
const shownFigures = new Map<string, TileFigures>();
const priceLane = keyedLane((p: PriceCompositePayload) => p.symbol, landPrices, mergePendingPrice);
// A composite that repeats the coin's last one changes nothing on screen: it asks for no frame.
const lastComposite = new Map<string, PriceCompositePayload>();
export function applyPrice(p: PriceCompositePayload): void {
  if (sameComposite(lastComposite.get(p.symbol), p)) return;
  lastComposite.set(p.symbol, p);
  priceLane(p);
}

// A coin's book comes up to five times a second, hundreds of KB each: a frame takes only each coin's
// latest, so the views that read the books work once a frame, not once an event; while no view reads
// them the latest is only kept.
const bookLane = keyedLane(
  (p: OrderbookAggregatePayload) => p.symbol,
  (books) => s.orderbooks.update((m) => setKeys(m, books.map((b) => [b.symbol, b]))),
);
export const BOOK_EVENT = 'orderbook-aggregate';
// A hidden window shows no book: the shell sends none until it shows again.
readOnlyWhileShown(BOOK_EVENT);

/**
 * A view reads the merged books of `coins` while it is mounted: the shell sends a coin's books only
 * while some view reads them, and the latest at once when one starts to.
 */
export const readBooks = (coins: Iterable<string>): (() => void) => read(BOOK_EVENT, coins);

/**
 * The live candles of `series` ([coin, interval]) while the returned function is not called: the
 * shell sends a series' candles only while some reader reads it, and what it missed at once.
 */
export const readCandles = (series: Iterable<readonly [coin: string, interval: string]>): (() => void) =>
  read('candle', [...series].map(([coin, interval]) => `${coin}/${interval}`));

/** The composite prices of `coins`, sent by the shell only while read (the latest at once). */
export const readPrices = (coins: Iterable<string>): (() => void) => read('price-composite', coins);

/** The CVD of `coins`, sent by the shell only while read (the latest at once). */
export const readCvd = (coins: Iterable<string>): (() => void) => read('cvd', coins);

/** The live footprint bars of `coins` (orderflow-live), sent by the shell only while read (the latest at once). */
export const readFootprints = (coins: Iterable<string>): (() => void) => read('orderflow-live', coins);

/** The timeframe biases of `coins`, sent by the shell only while read (the latest at once). */
export const readBiases = (coins: Iterable<string>): (() => void) => read('timeframe-bias', coins);

export function applyOrderbook(p: OrderbookAggregatePayload): void {
  // One still on its way when its last reader closed would only go stale here.
  if (api.inDesktopShell && !isRead(BOOK_EVENT, p.symbol)) return;
  s.keptBooks.latest.set(p.symbol, p);
  if (s.keptBooks.read) bookLane(p);
}

// The shell sends no more of a coin nobody reads: its last book is dropped rather than shown stale to
// the next reader, who gets a fresh one at once.
onUnread(BOOK_EVENT, (coin) => {
  if (!api.inDesktopShell || !s.keptBooks.latest.delete(coin)) return;
  s.orderbooks.update((m) => {
    if (!Object.hasOwn(m, coin)) return m;
    const { [coin]: _gone, ...rest } = m;
    return rest;
  });
});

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

export const applyCvd: (p: CvdPayload) => void = keyedLane(
  (p) => p.symbol,
  (list) => s.cvd.update((m) => setKeys(m, list.map((p) => [p.symbol, { cvd: p.cvd }]))),
);

export function applyVolume(p: VolumePayload): void {
  const { symbol, ...rest } = p;
  s.volume.update((m) => setKey(m, symbol, rest));
  s.volumeHistory.update((h) => appendVolumeRatio(h, p));
}

// A cascade sends many a second: a frame's liquidations go in, in order, as one update.
export const applyLiquidation: (p: LiquidationPayload) => void = listLane((list) =>
  s.liquidations.update((l) => list.reduce((out, p) => prependUnique(out, p, CAPS.liquidations), l)),
);

export const applyOpenInterest = (p: OpenInterestPayload) => s.openInterest.update((m) => setKey(m, p.symbol, p));

export const applyRsi: (p: RsiPayload) => void = keyedLane(
  (p) => `${p.symbol} ${p.interval}`,
  (list) => s.rsi.update((m) => list.reduce((out, p) => setNested(out, p.symbol, p.interval, p.rsi), m)),
);

export const applyBias: (p: TimeframeBiasPayload) => void = keyedLane(
  (p) => `${p.symbol} ${p.interval}`,
  (list) =>
    s.timeframeBias.update((m) =>
      list.reduce((out, p) => setNested(out, p.symbol, p.interval, { biasPct: p.biasPct, direction: p.direction }), m),
    ),
);

// Each series store's candles of a frame, the latest of each coin's bar, in one update.
const candleLanes = new WeakMap<typeof s.hourlyHistory, (p: CandlePayload) => void>();
function candleLane(store: typeof s.hourlyHistory, cap: number | undefined) {
  let lane = candleLanes.get(store);
  if (!lane) {
    lane = keyedLane(
      (p) => `${p.symbol} ${p.candle.time}`,
      (list) =>
        store.update((m) => list.reduce((out, p) => setKey(out, p.symbol, upsertLiveCandle(out[p.symbol], p.candle as SeriesCandle, cap)), m)),
    );
    candleLanes.set(store, lane);
  }
  return lane;
}

/** A live candle into one of the candle-series stores, when it has that store's interval. */
export function applyLiveCandle(store: typeof s.hourlyHistory, interval: string, cap: number | undefined, p: CandlePayload) {
  if (p.interval !== interval) return;
  candleLane(store, cap)(p);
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
