// The 28 boot feeds: each connects back-end events to the global stores inside the desktop shell,
// or runs its sample generator in a plain browser. The choice is made when the feed starts.
import * as api from '../backendApi';
import type { Candle, Unlisten } from '../backendApi';
import type { BootFeed } from '../boot';
import { startMarketHours } from '../marketHours';
import * as s from './market';
import * as sink from './sinks';
import * as preview from './previewFeeds';
import { CAPS, decaySignalActivity, mergeFetchedCandles, setKey, type SeriesCandle } from './rules';
import { liveSymbols } from './symbols';

type Stop = () => void;

/** Stops the listeners once their registrations completed (or at once, when they already did). */
export function listening(...registrations: Promise<Unlisten>[]): Stop {
  let stopped = false;
  const offs: Unlisten[] = [];
  for (const registration of registrations) {
    // A failed registration reaches the page's unhandled-rejection reporter.
    void registration.then((off) => (stopped ? off() : offs.push(off)));
  }
  return () => {
    stopped = true;
    for (const off of offs.splice(0)) off();
  };
}

const inShell = () => api.inDesktopShell;

// ---- history retries (feeds 14 to 17) ----

export const HISTORY_TIMING = { attempts: 15, gapMs: 2000, slowGapMs: 10_000 };

export interface HistoryPlan {
  /** Keep trying every `slowGapMs` after the fast attempts, without end. */
  keepTrying: boolean;
  cancelled: () => boolean;
}

const wait = (ms: number, cancelled: () => boolean, timers: Set<ReturnType<typeof setTimeout>>) =>
  new Promise<void>((resolve) => {
    if (cancelled()) return resolve();
    const id = setTimeout(() => {
      timers.delete(id);
      resolve();
    }, ms);
    timers.add(id);
  });

/**
 * Asks for a history until an answer holds two or more candles. A failed command rejects the loop
 * (the remaining attempts are dropped).
 */
export async function retryHistory(
  fetch: () => Promise<Candle[]>,
  apply: (list: Candle[]) => void,
  plan: HistoryPlan,
  timers: Set<ReturnType<typeof setTimeout>> = new Set(),
): Promise<void> {
  for (let attempt = 1; !plan.cancelled(); attempt++) {
    if (attempt > HISTORY_TIMING.attempts && !plan.keepTrying) return;
    const list = await fetch();
    if (plan.cancelled()) return;
    apply(list);
    if (list.length >= 2) return;
    const fast = attempt < HISTORY_TIMING.attempts;
    if (!fast && !plan.keepTrying) return;
    await wait(fast ? HISTORY_TIMING.gapMs : HISTORY_TIMING.slowGapMs, plan.cancelled, timers);
  }
}

// ---- the panels' series ----

// The candle series only panels show (movers, correlation, this week, monthly). Their history is
// fetched at boot; their live candles cross the bridge only while a panel that shows them is open,
// and the history is fetched again when one opens, for the bars that closed meanwhile.
type SeriesStore = typeof s.dailyHistory;
const servedSeries = new Map<SeriesStore, { interval: string; refresh: () => void; readers: number }>();

function serveSeries(store: SeriesStore, interval: string, refresh: () => void): Stop {
  const entry = { interval, refresh, readers: 0 };
  servedSeries.set(store, entry);
  return () => {
    if (servedSeries.get(store) === entry) servedSeries.delete(store);
  };
}

/** The live candles of `store`'s series while the returned function is not called; none outside the shell. */
export function readSeries(store: SeriesStore): Stop {
  const entry = servedSeries.get(store);
  if (!entry) return () => {};
  if (entry.readers++ === 0) entry.refresh();
  const release = sink.readCandles(liveSymbols.map((symbol) => [symbol, entry.interval] as const));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    entry.readers--;
    release();
  };
}

function historyFeed(store: SeriesStore, interval: string, cap: number | undefined, keepTrying: boolean): Stop {
  let cancelled = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  // One history loop a coin at a time: a panel opened while the boot's loop still retries adds none.
  const fetching = new Set<string>();
  const fetchAll = () => {
    for (const symbol of liveSymbols) {
      if (fetching.has(symbol)) continue;
      fetching.add(symbol);
      void retryHistory(
        () => api.getCandleHistory(symbol, interval),
        (list) => store.update((m) => setKey(m, symbol, mergeFetchedCandles(m[symbol], list as SeriesCandle[], cap))),
        { keepTrying, cancelled: () => cancelled },
        timers,
      ).finally(() => fetching.delete(symbol));
    }
  };
  fetchAll();
  const listener = listening(api.onCandle((p) => sink.applyLiveCandle(store, interval, cap, p)));
  const unserve = serveSeries(store, interval, fetchAll);
  return () => {
    cancelled = true;
    timers.forEach(clearTimeout);
    listener();
    unserve();
  };
}

function moversFeed(): Stop {
  let cancelled = false;
  const fetchAll = () => {
    for (const symbol of liveSymbols) {
      void api.getCandleHistory(symbol, '1h').then((list) => {
        if (!cancelled) s.hourlyHistory.update((m) => setKey(m, symbol, mergeFetchedCandles(m[symbol], list as SeriesCandle[], CAPS.hourly)));
      });
    }
  };
  fetchAll();
  const listener = listening(api.onCandle((p) => sink.applyLiveCandle(s.hourlyHistory, '1h', CAPS.hourly, p)));
  const unserve = serveSeries(s.hourlyHistory, '1h', fetchAll);
  return () => {
    cancelled = true;
    listener();
    unserve();
  };
}

// ---- feeds ----

let activityTimer: ReturnType<typeof setInterval> | undefined;

function startSignalDecay(): Stop {
  activityTimer ??= setInterval(() => s.signalActivity.update(decaySignalActivity), 200);
  return () => {
    clearInterval(activityTimer);
    activityTimer = undefined;
  };
}

function newsFeed(): Stop {
  const prune = setInterval(() => sink.pruneStoredNews(), 60_000);
  const listener = listening(
    api.onNews((p) => sink.applyNews(p)),
    api.onNewsStatus((p) => s.newsStatus.set(p)),
  );
  return () => {
    clearInterval(prune);
    listener();
  };
}

const shellOrPreview = (shell: () => Stop, fallback: () => Stop | void) => (): Stop | void => (inShell() ? shell() : fallback());

const noop = () => {};

export const bootFeeds: readonly BootFeed[] = [
  [
    'Prices',
    shellOrPreview(() => {
      const listener = listening(api.onPriceComposite(sink.applyPrice));
      // Bitcoin's price is on every view (the market-hours strip, the mascot); the views read the rest.
      const release = sink.readPrices(['BTC']);
      return () => {
        listener();
        release();
      };
    }, preview.previewPrices),
  ],
  ['Order book', shellOrPreview(() => listening(api.onOrderbookAggregate(sink.applyOrderbook)), preview.previewOrderBook)],
  [
    'Signals',
    () => {
      const decay = startSignalDecay();
      const feed = inShell() ? listening(api.onSignal(sink.applySignal)) : preview.previewSignals();
      return () => {
        feed();
        decay();
      };
    },
  ],
  ['Exchanges', shellOrPreview(() => listening(api.onExchangeStatus(sink.applyExchangeStatus)), preview.previewExchanges)],
  ['Price alerts', shellOrPreview(() => listening(api.onAlertFired((p) => sink.applyFiredAlert(p))), noop)],
  ['Network', shellOrPreview(() => listening(api.onNetworkPing((p) => s.networkPing.set(p))), preview.previewNetwork)],
  ['Market hours', () => startMarketHours()],
  ['CVD', shellOrPreview(() => listening(api.onCvd(sink.applyCvd)), preview.previewCvd)],
  ['Volume', shellOrPreview(() => listening(api.onVolume(sink.applyVolume)), preview.previewVolume)],
  ['Liquidations', shellOrPreview(() => listening(api.onLiquidation(sink.applyLiquidation)), preview.previewLiquidations)],
  ['Open interest', shellOrPreview(() => listening(api.onOpenInterest(sink.applyOpenInterest)), preview.previewOpenInterest)],
  ['RSI', shellOrPreview(() => listening(api.onRsi(sink.applyRsi)), preview.previewRsi)],
  ['Timeframes', shellOrPreview(() => listening(api.onTimeframeBias(sink.applyBias)), preview.previewTimeframes)],
  ['Movers', shellOrPreview(moversFeed, preview.previewMovers)],
  ['Daily series', shellOrPreview(() => historyFeed(s.dailyHistory, '1d', CAPS.daily, false), preview.previewDailySeries)],
  ['This week', shellOrPreview(() => historyFeed(s.dailyCandles, '1d', CAPS.week, false), preview.previewThisWeek)],
  ['Monthly', shellOrPreview(() => historyFeed(s.monthlyCandles, '1M', undefined, true), preview.previewMonthly)],
  ['News', shellOrPreview(newsFeed, preview.previewNews)],
  [
    'Legislation',
    shellOrPreview(() => listening(api.onLegislationStatus((p) => s.legislation.update((m) => setKey(m, p.id, p)))), preview.previewLegislation),
  ],
  ['Macro', shellOrPreview(() => listening(api.onMarketMacro((p) => s.marketMacro.set(p))), preview.previewMacro)],
  ['Fear & Greed', shellOrPreview(() => listening(api.onFearGreed((p) => s.fearGreed.set(p))), preview.previewFearGreed)],
  ['Halving', shellOrPreview(() => listening(api.onHalving((p) => s.halving.set(p))), preview.previewHalving)],
  ['ETF flows', shellOrPreview(() => listening(api.onEtfFlows((p) => s.etfFlows.update((m) => setKey(m, p.asset, p)))), preview.previewEtfFlows)],
  ['BTC flow', shellOrPreview(() => listening(api.onBtcFlow(sink.applyBtcFlow)), preview.previewBtcFlow)],
  ['ETH flow', shellOrPreview(() => listening(api.onEthFlow(sink.applyEthFlow)), preview.previewEthFlow)],
  ['Whales', shellOrPreview(() => listening(api.onWhaleTx(sink.applyWhale)), preview.previewWhales)],
  [
    'Mempool',
    shellOrPreview(
      () =>
        listening(
          api.onMempoolStats(sink.applyMempoolStats),
          api.onMempoolTx(sink.applyMempoolTx),
          api.onMempoolFrontrun(sink.applyFrontrun),
        ),
      preview.previewMempool,
    ),
  ],
  [
    'My bots',
    shellOrPreview(
      () => listening(api.onBotLog((p) => sink.applyBotLogLine(p)), api.onBotStatus((p) => sink.applyBotStatusChange(p))),
      preview.previewBots,
    ),
  ],
];
