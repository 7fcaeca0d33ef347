// One loader per lazy view: each view is a chunk of its own, named after its module, fetched on
// first use and kept for the page's life.
import type { Component } from 'svelte';
import { loadChunk } from '../lib/backendApi';
import SignalFeed from '../components/SignalFeed.svelte';

export type ViewComponent = Component<Record<string, never>>;
export type ViewLoader = () => Promise<ViewComponent>;

const defaultExport = (m: { default: unknown }) => m.default as ViewComponent;

export const viewLoaders: Readonly<Record<string, ViewLoader>> = {
  chart: () => loadChunk(() => import('../features/chart/ChartView.svelte')).then(defaultExport),
  orderflow: () => loadChunk(() => import('../features/orderflow/OrderFlowView.svelte')).then(defaultExport),
  scanner: () => loadChunk(() => import('../features/scanner/ScannerView.svelte')).then(defaultExport),
  // The signal feed lives in the main entry with the dashboard.
  signals: () => Promise.resolve(SignalFeed as unknown as ViewComponent),
  alerts: () => loadChunk(() => import('../features/alerts/PriceAlerts.svelte')).then(defaultExport),
  futurescalc: () => loadChunk(() => import('../features/calculator/FuturesCalculator.svelte')).then(defaultExport),
  markets: () => loadChunk(() => import('../features/markets/MarketsView.svelte')).then(defaultExport),
  marketpulse: () => loadChunk(() => import('../features/panels/MarketPulse.svelte')).then(defaultExport),
  movers: () => loadChunk(() => import('../features/panels/Movers.svelte')).then(defaultExport),
  correlation: () => loadChunk(() => import('../features/panels/CorrelationMatrix.svelte')).then(defaultExport),
  timeframes: () => loadChunk(() => import('../features/panels/TimeframeGrid.svelte')).then(defaultExport),
  thisweek: () => loadChunk(() => import('../features/panels/WeekPerformance.svelte')).then(defaultExport),
  monthly: () => loadChunk(() => import('../features/panels/MonthlyPerformance.svelte')).then(defaultExport),
  rsi: () => loadChunk(() => import('../features/panels/RsiPanel.svelte')).then(defaultExport),
  volume: () => loadChunk(() => import('../features/panels/VolumeWatcherPanel.svelte')).then(defaultExport),
  orderbook: () => loadChunk(() => import('../features/orderbook/OrderBook.svelte')).then(defaultExport),
  boards: () => loadChunk(() => import('../features/orderbook/OrderBookBoards.svelte')).then(defaultExport),
  derivatives: () => loadChunk(() => import('../features/derivatives/DerivativesView.svelte')).then(defaultExport),
  openinterest: () => loadChunk(() => import('../features/derivatives/OpenInterestPanel.svelte')).then(defaultExport),
  liquidations: () => loadChunk(() => import('../features/derivatives/LiquidationsPanel.svelte')).then(defaultExport),
  etfflows: () => loadChunk(() => import('../features/onchain/EtfFlowsPanel.svelte')).then(defaultExport),
  btcflow: () => loadChunk(() => import('../features/onchain/BtcFlowPanel.svelte')).then(defaultExport),
  ethflow: () => loadChunk(() => import('../features/onchain/EthFlowPanel.svelte')).then(defaultExport),
  whalewatcher: () => loadChunk(() => import('../features/onchain/WhaleWatcherPanel.svelte')).then(defaultExport),
  mempool: () => loadChunk(() => import('../features/onchain/MempoolWatcherPanel.svelte')).then(defaultExport),
  news: () => loadChunk(() => import('../features/news/NewsFeed.svelte')).then(defaultExport),
  livecoverage: () => loadChunk(() => import('../features/news/LiveCoverage.svelte')).then(defaultExport),
  mybots: () => loadChunk(() => import('../features/bots/MyBotsPanel.svelte')).then(defaultExport),
  botlab: () => loadChunk(() => import('../features/bots/BotLabPanel.svelte')).then(defaultExport),
  pinescripts: () => loadChunk(() => import('../features/bots/PineScriptsPanel.svelte')).then(defaultExport),
  glossary: () => loadChunk(() => import('../features/glossary/Glossary.svelte')).then(defaultExport),
  settings: () => loadChunk(() => import('../features/settings/Settings.svelte')).then(defaultExport),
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
