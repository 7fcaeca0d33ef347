// One loader per lazy view: each view is a chunk of its own, named after its module, fetched on
// first use and kept for the page's life.
import type { Component } from 'svelte';
import { loadChunk } from './backendApi';
import SignalFeed from '../views/SignalFeed.svelte';

export type ViewComponent = Component<Record<string, never>>;
export type ViewLoader = () => Promise<ViewComponent>;

const defaultExport = (m: { default: unknown }) => m.default as ViewComponent;

export const viewLoaders: Readonly<Record<string, ViewLoader>> = {
  chart: () => loadChunk(() => import('../views/ChartView.svelte')).then(defaultExport),
  orderflow: () => loadChunk(() => import('../views/OrderFlowView.svelte')).then(defaultExport),
  scanner: () => loadChunk(() => import('../views/ScannerView.svelte')).then(defaultExport),
  // The signal feed lives in the main entry with the dashboard.
  signals: () => Promise.resolve(SignalFeed as unknown as ViewComponent),
  alerts: () => loadChunk(() => import('../views/PriceAlerts.svelte')).then(defaultExport),
  futurescalc: () => loadChunk(() => import('../views/FuturesCalculator.svelte')).then(defaultExport),
  markets: () => loadChunk(() => import('../views/MarketsView.svelte')).then(defaultExport),
  marketpulse: () => loadChunk(() => import('../views/MarketPulse.svelte')).then(defaultExport),
  movers: () => loadChunk(() => import('../views/Movers.svelte')).then(defaultExport),
  correlation: () => loadChunk(() => import('../views/CorrelationMatrix.svelte')).then(defaultExport),
  timeframes: () => loadChunk(() => import('../views/TimeframeGrid.svelte')).then(defaultExport),
  thisweek: () => loadChunk(() => import('../views/WeekPerformance.svelte')).then(defaultExport),
  monthly: () => loadChunk(() => import('../views/MonthlyPerformance.svelte')).then(defaultExport),
  rsi: () => loadChunk(() => import('../views/RsiPanel.svelte')).then(defaultExport),
  volume: () => loadChunk(() => import('../views/VolumeWatcherPanel.svelte')).then(defaultExport),
  orderbook: () => loadChunk(() => import('../views/OrderBook.svelte')).then(defaultExport),
  boards: () => loadChunk(() => import('../views/OrderBookBoards.svelte')).then(defaultExport),
  derivatives: () => loadChunk(() => import('../views/DerivativesView.svelte')).then(defaultExport),
  openinterest: () => loadChunk(() => import('../views/OpenInterestPanel.svelte')).then(defaultExport),
  liquidations: () => loadChunk(() => import('../views/LiquidationsPanel.svelte')).then(defaultExport),
  etfflows: () => loadChunk(() => import('../views/EtfFlowsPanel.svelte')).then(defaultExport),
  btcflow: () => loadChunk(() => import('../views/BtcFlowPanel.svelte')).then(defaultExport),
  ethflow: () => loadChunk(() => import('../views/EthFlowPanel.svelte')).then(defaultExport),
  whalewatcher: () => loadChunk(() => import('../views/WhaleWatcherPanel.svelte')).then(defaultExport),
  mempool: () => loadChunk(() => import('../views/MempoolWatcherPanel.svelte')).then(defaultExport),
  news: () => loadChunk(() => import('../views/NewsFeed.svelte')).then(defaultExport),
  livecoverage: () => loadChunk(() => import('../views/LiveCoverage.svelte')).then(defaultExport),
  mybots: () => loadChunk(() => import('../views/MyBotsPanel.svelte')).then(defaultExport),
  botlab: () => loadChunk(() => import('../views/BotLabPanel.svelte')).then(defaultExport),
  pinescripts: () => loadChunk(() => import('../views/PineScriptsPanel.svelte')).then(defaultExport),
  glossary: () => loadChunk(() => import('../views/Glossary.svelte')).then(defaultExport),
  settings: () => loadChunk(() => import('../views/Settings.svelte')).then(defaultExport),
};

/** Where an unknown view id lands. */
export const FALLBACK_VIEW = 'botlab';

/** `loadView` over `loaders`: one promise per id, dropped when it fails so the next call loads again. */
export function createViewCache(loaders: Readonly<Record<string, ViewLoader>>, fallback = FALLBACK_VIEW) {
  const cache = new Map<string, Promise<ViewComponent>>();
  return function loadView(id: string): Promise<ViewComponent> {
    let promise = cache.get(id);
    if (!promise) {
      const loader = Object.hasOwn(loaders, id) ? loaders[id] : loaders[fallback];
      promise = loader();
      cache.set(id, promise);
      promise.catch(() => {
        if (cache.get(id) === promise) cache.delete(id);
      });
    }
    return promise;
  };
}

export const loadView = createViewCache(viewLoaders);

/** Chunks fetched a while after start, so a first visit to these does not wait. */
export const PREFETCH_VIEWS = ['chart', 'news', 'markets', 'orderbook'] as const;
export const PREFETCH_DELAY_MS = 6_000;
