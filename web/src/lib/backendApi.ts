// The page's only road to the back end. Inside the desktop shell every wrapper goes through the
// bridge; in a plain browser (preview) each one answers as listed next to it, so the whole page
// still runs without a back end.
import type {
  AlertCategories,
  AlertDirection,
  AlertFiredPayload,
  BigTrades,
  BotLogPayload,
  BotStatusPayload,
  BtcFlowPayload,
  Candle,
  CandlePayload,
  ChartCandle,
  ChartMarket,
  CryptoRepo,
  CvdPayload,
  DepthSnapshot,
  EtfFlowsPayload,
  EthFlowPayload,
  ExchangeStatusPayload,
  FearGreedPayload,
  FpBar,
  HalvingPayload,
  LegislationStatusPayload,
  LiquidationPayload,
  LocalBotDef,
  MarketMacroPayload,
  MempoolFrontrunPayload,
  MempoolStatsPayload,
  MempoolTxPayload,
  NetworkPingPayload,
  NewsKeyword,
  NewsPayload,
  NewsStatusPayload,
  OpenInterestPayload,
  OrderbookAggregatePayload,
  OrderflowLivePayload,
  OrderflowStatus,
  OrderflowVenuesPayload,
  PineScriptInfo,
  PriceAlert,
  PriceCompositePayload,
  RsiPayload,
  Settings,
  SignalPayload,
  TakerPeriod,
  TakerVolumeRow,
  TimeframeBiasPayload,
  VolumePayload,
  WhaleTxPayload,
} from './backendTypes';
import pageEvents from './pageEvents.json';

export type * from './backendTypes';

export type Unlisten = () => void;
export type EventCallback<T> = (payload: T) => void;

/** Every event name the page subscribes to; the shell forwards these and drops the rest. */
export const PAGE_EVENTS: readonly string[] = Object.freeze([...pageEvents]);

export const RUNTIME_UNAVAILABLE = 'Desktop runtime not available (running in a plain browser)';

// ---- shell detection ----

const SHELL_CHECK_MS = 10;
const SHELL_CHECKS = 100;
const SHELL_READY_EVENT = 'vorlan:shell-ready';

function shellPresent(): boolean {
  return typeof window !== 'undefined' && window.__VORLAN_SHELL__ === true;
}

/** True once the shell's marker is seen; read it at each use, it may turn true after load. */
export let inDesktopShell = shellPresent();

function detectShell(): Promise<boolean> {
  if (inDesktopShell || typeof window === 'undefined') return Promise.resolve(inDesktopShell);
  const doc = typeof document === 'undefined' ? undefined : document;
  return new Promise<boolean>((resolve) => {
    let checks = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (present: boolean) => {
      clearTimeout(timer);
      doc?.removeEventListener(SHELL_READY_EVENT, onReady);
      if (present) inDesktopShell = true;
      resolve(present);
    };
    // The shell's marker script announces itself; polling covers a missed announcement.
    const onReady = () => {
      if (shellPresent()) finish(true);
    };
    const check = () => {
      if (shellPresent()) return finish(true);
      checks += 1;
      if (checks >= SHELL_CHECKS) return finish(false);
      timer = setTimeout(check, SHELL_CHECK_MS);
    };
    doc?.addEventListener(SHELL_READY_EVENT, onReady);
    check();
  });
}

/** Resolves true inside the desktop shell, false after about a second of looking for it. */
export const shellReady: Promise<boolean> = detectShell();

// ---- chunk loading ----

const requestedDeps = new Map<string, Promise<void>>();

function requestDep(href: string): Promise<void> {
  let done = requestedDeps.get(href);
  if (done) return done;
  if (typeof document === 'undefined') {
    done = Promise.resolve();
  } else {
    const isStylesheet = /\.css(?:$|[?#])/.test(href);
    const link = document.createElement('link');
    link.rel = isStylesheet ? 'stylesheet' : 'modulepreload';
    link.href = href;
    // Stylesheets are awaited so a view never paints unstyled; scripts only get a head start.
    done = isStylesheet
      ? new Promise<void>((resolve, reject) => {
          link.addEventListener('load', () => resolve());
          link.addEventListener('error', () => reject(new Error(`Unable to preload CSS for ${href}`)));
        })
      : Promise.resolve();
    document.head.appendChild(link);
  }
  requestedDeps.set(href, done);
  return done;
}

/** Loads a lazy chunk: its dependencies first (each once per page), then the chunk itself. */
export function loadChunk<T>(importer: () => Promise<T>, deps: readonly string[] = []): Promise<T> {
  return Promise.all(deps.map(requestDep)).then(() => importer());
}

// ---- the shell's page-side API ----

type ShellApi = [typeof import('./shell/invoke'), typeof import('./shell/events')];

let shellApi: Promise<ShellApi> | undefined;
let openerApi: Promise<typeof import('./shell/opener')> | undefined;

// Loaded once; a failed load stays failed until the page reloads.
function loadShellApi(): Promise<ShellApi> {
  shellApi ??= Promise.all([loadChunk(() => import('./shell/invoke')), loadChunk(() => import('./shell/events'))]);
  return shellApi;
}

/** Runs a back-end command; rejects at once outside the shell. */
export async function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!inDesktopShell) throw new Error(RUNTIME_UNAVAILABLE);
  const [{ invoke }] = await loadShellApi();
  return invoke<T>(name, args ?? {});
}

/** Subscribes to a back-end event; resolves to the unsubscribe function (a no-op outside the shell). */
export async function listenEvent<T = unknown>(name: string, callback: EventCallback<T>): Promise<Unlisten> {
  if (!inDesktopShell) return () => {};
  const [, { listen }] = await loadShellApi();
  return listen<T>(name, callback);
}

/** Tells the bridge that the page's feeds listen: what was held for them is delivered now. */
export async function feedsListening(): Promise<void> {
  if (!inDesktopShell) return;
  const [, { releaseHeld }] = await loadShellApi();
  releaseHeld();
}

/** Opens an outside address in the user's browser (a new tab in preview). */
export async function openExternal(url: string): Promise<void> {
  if (!url) return;
  if (!inDesktopShell) {
    if (typeof window !== 'undefined') window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  openerApi ??= loadChunk(() => import('./shell/opener'));
  const { openUrl } = await openerApi;
  await openUrl(url);
}

// ---- preview values ----

export const defaultAlertCategories: Readonly<AlertCategories> = Object.freeze({
  patternSignals: true,
  fundingFlip: true,
  ethFlow: true,
  priceAlerts: true,
  botAlerts: true,
  rsiAlerts: true,
  liquidations: true,
  volumeSpikes: true,
  newsKeywords: true,
  legislation: true,
});

export const previewSettings: Settings = {
  telegramDestinations: [],
  alertCategories: { ...defaultAlertCategories },
  twelveDataApiKey: '',
  metalsApiKey: '',
  eiaApiKey: '',
  etherscanApiKey: '',
  congressApiKey: '',
};

const TELEGRAM_FIELDS = [
  { key: 'TELEGRAM_BOT_TOKEN', label: 'Telegram bot token', default: '', secret: true },
  { key: 'TELEGRAM_CHAT_ID', label: 'Telegram chat ID', default: '', secret: false },
];

export const previewBotDefs: LocalBotDef[] = [
  {
    id: 'whale-watcher',
    name: 'BTC Whale Watcher',
    description:
      'Watches the live Bitcoin mempool for large transactions and alerts on them. No exchange account, no API key.',
    resourceDir: 'whale_watcher',
    entryFile: 'whale_watcher.py',
    envFields: [
      { key: 'WHALE_BTC_THRESHOLD', label: 'Alert threshold (BTC)', default: '10', secret: false },
      ...TELEGRAM_FIELDS.map((f) => ({ ...f })),
    ],
  },
  {
    id: 'arb-scanner',
    name: 'Cross-Exchange Arb Scanner',
    description:
      'Polls BTC price across six exchanges and alerts when the spread between the cheapest and priciest venue ' +
      'crosses a threshold.',
    resourceDir: 'arb_scanner',
    entryFile: 'arb_scanner.py',
    envFields: [
      { key: 'SPREAD_ALERT_PCT', label: 'Alert threshold (% spread)', default: '0.15', secret: false },
      { key: 'POLL_SECONDS', label: 'Poll interval (seconds)', default: '15', secret: false },
      ...TELEGRAM_FIELDS.map((f) => ({ ...f })),
    ],
  },
];

export const previewPineScripts: PineScriptInfo[] = [
  {
    id: 'vorlan-1',
    name: 'Vorlan 1',
    description: 'The script preview is unavailable outside the desktop app.',
    license: 'Provided as part of Vorlan Terminal',
    filename: 'velkar_occ_strategy.pine',
  },
];

export const previewRepos: CryptoRepo[] = [
  {
    id: 'mock-1',
    name: 'freqtrade/freqtrade',
    repoUrl: 'https://github.com/freqtrade/freqtrade',
    stars: 34000,
    description: 'Free, open source crypto trading bot',
    language: 'Python',
  },
  {
    id: 'mock-2',
    name: 'hummingbot/hummingbot',
    repoUrl: 'https://github.com/hummingbot/hummingbot',
    stars: 12800,
    description: 'Open source market making bot',
    language: 'Python',
  },
  {
    id: 'mock-3',
    name: 'ccxt/ccxt',
    repoUrl: 'https://github.com/ccxt/ccxt',
    stars: 34500,
    description: 'A JavaScript / TypeScript / Python / C# cryptocurrency exchange trading library',
    language: 'TypeScript',
  },
];

/** Keyword list of the preview; lives until the page reloads. */
export let previewNewsKeywords: NewsKeyword[] = [];
let lastPreviewKeywordMs = 0;

// ---- command wrappers ----

const CLIENT_ERROR_MAX = 4000;

export async function searchCryptoRepos(query: string, category: string): Promise<CryptoRepo[]> {
  if (!inDesktopShell) {
    // "bot" must find both bot projects, one of which says so only in its description.
    return previewRepos.filter((repo) => repo.name.includes(query) || (repo.description ?? '').includes(query));
  }
  return invokeCommand('search_crypto_repos', { query, category });
}

export async function getCandleHistory(symbol: string, interval: string): Promise<Candle[]> {
  if (!inDesktopShell) return [];
  return invokeCommand('get_candle_history', { symbol, interval });
}

export async function fetchCandles(
  symbol: string,
  interval: string,
  limit = 1000,
  market: ChartMarket = 'perp',
): Promise<ChartCandle[] | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('fetch_candles', { symbol, interval, limit, market });
}

export async function fetchDepth(symbol: string, rangePct = 10): Promise<DepthSnapshot | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('fetch_depth', { symbol, rangePct });
}

export async function fetchBigTrades(symbol: string, minUsd = 100000): Promise<BigTrades | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('fetch_big_trades', { symbol, minUsd });
}

/**
 * The stored notes, parsed; or, when the back end could not read its notes file and moved it
 * aside, where it went and why (saving may go on). Fails outside the shell.
 */
export type NotesLoaded = { notes: unknown } | { setAside: string; error: string };

export async function notesLoad(): Promise<NotesLoaded> {
  const answer = await invokeCommand<unknown>('notes_load', {});
  if (typeof answer === 'string') return { notes: JSON.parse(answer) };
  const moved = answer as { setAside?: unknown; error?: unknown } | null;
  if (typeof moved?.setAside === 'string') return { setAside: moved.setAside, error: String(moved.error ?? '') };
  throw new Error('unexpected answer of notes_load');
}

/** `json`: the whole journal as JSON text. */
export async function notesSave(json: string): Promise<void> {
  await invokeCommand('notes_save', { json });
}

/** Best-effort: error reporting must never raise errors of its own. */
export async function logClientError(message: unknown): Promise<void> {
  if (!inDesktopShell) return;
  try {
    await invokeCommand('log_client_error', { message: String(message).slice(0, CLIENT_ERROR_MAX) });
  } catch {
    // ignored on purpose
  }
}

export interface HttpFetchOptions {
  method?: string;
  body?: unknown;
}

/** An allowed outside service through the back end's HTTP proxy; the answer is parsed as JSON. */
export async function httpFetch<T = unknown>(url: string, { method = 'GET', body = null }: HttpFetchOptions = {}): Promise<T> {
  const sent = body == null ? null : typeof body === 'string' ? body : JSON.stringify(body);
  const text = await invokeCommand<string>('http_fetch', { url, method, body: sent });
  return JSON.parse(text) as T;
}

// What the preview saved, kept until the page reloads, as the keywords are.
let previewSaved: Settings | null = null;
let previewAlerts: PriceAlert[] = [];
let lastPreviewAlertMs = 0;

export async function getSettings(): Promise<Settings> {
  if (!inDesktopShell) return structuredClone(previewSaved ?? previewSettings);
  return invokeCommand('get_settings', {});
}

export async function saveSettings(settings: Settings): Promise<void> {
  if (!inDesktopShell) {
    previewSaved = structuredClone(settings);
    return;
  }
  await invokeCommand('save_settings', { settings });
}

export async function testTelegramDestination(botToken: string, chatId: string): Promise<void> {
  if (!inDesktopShell) {
    console.warn('[mock] testTelegramDestination', chatId);
    return;
  }
  await invokeCommand('test_telegram_destination', { botToken, chatId });
}

export async function listAlerts(): Promise<PriceAlert[]> {
  if (!inDesktopShell) return [...previewAlerts];
  return invokeCommand('list_alerts', {});
}

export async function addAlert(symbol: string, targetPrice: number, direction: AlertDirection): Promise<PriceAlert[] | undefined> {
  if (!inDesktopShell) {
    console.warn('[mock] addAlert', symbol, targetPrice, direction);
    lastPreviewAlertMs = Math.max(Date.now(), lastPreviewAlertMs + 1);
    previewAlerts = [...previewAlerts, { id: `mock-alert-${lastPreviewAlertMs}`, symbol, targetPrice, direction, createdAt: lastPreviewAlertMs }];
    return [...previewAlerts];
  }
  return invokeCommand('add_alert', { symbol, targetPrice, direction });
}

export async function removeAlert(id: string): Promise<PriceAlert[] | undefined> {
  if (!inDesktopShell) {
    console.warn('[mock] removeAlert', id);
    previewAlerts = previewAlerts.filter((a) => a.id !== id);
    return [...previewAlerts];
  }
  return invokeCommand('remove_alert', { id });
}

export async function listNewsKeywords(): Promise<NewsKeyword[]> {
  if (!inDesktopShell) return previewNewsKeywords;
  return invokeCommand('list_news_keywords', {});
}

export async function addNewsKeyword(keyword: string): Promise<NewsKeyword[]> {
  if (!inDesktopShell) {
    // Two adds within one millisecond must still get different ids.
    lastPreviewKeywordMs = Math.max(Date.now(), lastPreviewKeywordMs + 1);
    previewNewsKeywords = [...previewNewsKeywords, { id: `mock-kw-${lastPreviewKeywordMs}`, keyword, enabled: true }];
    return previewNewsKeywords;
  }
  return invokeCommand('add_news_keyword', { keyword });
}

export async function removeNewsKeyword(id: string): Promise<NewsKeyword[]> {
  if (!inDesktopShell) {
    previewNewsKeywords = previewNewsKeywords.filter((k) => k.id !== id);
    return previewNewsKeywords;
  }
  return invokeCommand('remove_news_keyword', { id });
}

export async function setNewsKeywordEnabled(id: string, enabled: boolean): Promise<NewsKeyword[]> {
  if (!inDesktopShell) {
    previewNewsKeywords = previewNewsKeywords.map((k) => (k.id === id ? { ...k, enabled } : k));
    return previewNewsKeywords;
  }
  return invokeCommand('set_news_keyword_enabled', { id, enabled });
}

export async function listLocalBotDefs(): Promise<LocalBotDef[]> {
  if (!inDesktopShell) return previewBotDefs;
  return invokeCommand('list_local_bot_defs', {});
}

export async function runLocalBot(id: string, env: Record<string, string>): Promise<void> {
  if (!inDesktopShell) {
    // The entered values may hold a bot token: never echo them.
    console.warn('[mock] runLocalBot', id);
    return;
  }
  await invokeCommand('run_local_bot', { id, env });
}

export async function stopLocalBot(id: string): Promise<void> {
  if (!inDesktopShell) {
    console.warn('[mock] stopLocalBot', id);
    return;
  }
  await invokeCommand('stop_local_bot', { id });
}

export async function getLocalBotReadme(id: string): Promise<string> {
  if (!inDesktopShell) return `# ${id}\n\nThe readme preview is unavailable outside the desktop app.`;
  return invokeCommand('get_local_bot_readme', { id });
}

export async function listPineScripts(): Promise<PineScriptInfo[]> {
  if (!inDesktopShell) return previewPineScripts;
  return invokeCommand('list_pine_scripts', {});
}

export async function getPineScript(filename: string): Promise<string> {
  if (!inDesktopShell) return '// The Pine Script source is unavailable outside the desktop app.';
  return invokeCommand('get_pine_script', { filename });
}

export async function orderflowHistory(symbol: string, minutes = 600, row = 0): Promise<FpBar[] | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('orderflow_history', { symbol, minutes, row });
}

export async function orderflowStatus(): Promise<OrderflowStatus | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('orderflow_status', {});
}

export async function orderflowTakerHistory(symbol: string, period: TakerPeriod): Promise<TakerVolumeRow[] | null> {
  if (!inDesktopShell) return null;
  return invokeCommand('orderflow_taker_history', { symbol, period });
}

// ---- event wrappers (one per name of PAGE_EVENTS, same order) ----

type On<T> = (callback: EventCallback<T>) => Promise<Unlisten>;
const on =
  <T>(name: string): On<T> =>
  (callback) =>
    listenEvent<T>(name, callback);

export const onBotLog: On<BotLogPayload> = on('bot-log');
export const onBotStatus: On<BotStatusPayload> = on('bot-status');
export const onPriceComposite: On<PriceCompositePayload> = on('price-composite');
export const onOrderbookAggregate: On<OrderbookAggregatePayload> = on('orderbook-aggregate');
export const onExchangeStatus: On<ExchangeStatusPayload> = on('exchange-status');
export const onTimeframeBias: On<TimeframeBiasPayload> = on('timeframe-bias');
export const onCvd: On<CvdPayload> = on('cvd');
export const onVolume: On<VolumePayload> = on('volume');
export const onNews: On<NewsPayload> = on('news');
export const onNetworkPing: On<NetworkPingPayload> = on('network-ping');
export const onCandle: On<CandlePayload> = on('candle');
export const onNewsStatus: On<NewsStatusPayload> = on('news-status');
export const onSignal: On<SignalPayload> = on('signal');
export const onOpenInterest: On<OpenInterestPayload> = on('open-interest');
export const onEthFlow: On<EthFlowPayload> = on('eth-flow');
export const onBtcFlow: On<BtcFlowPayload> = on('btc-flow');
export const onWhaleTx: On<WhaleTxPayload> = on('whale-tx');
export const onLiquidation: On<LiquidationPayload> = on('liquidation');
export const onMempoolStats: On<MempoolStatsPayload> = on('mempool-stats');
export const onMempoolTx: On<MempoolTxPayload> = on('mempool-tx');
export const onMempoolFrontrun: On<MempoolFrontrunPayload> = on('mempool-frontrun');
export const onFearGreed: On<FearGreedPayload> = on('fear-greed');
export const onEtfFlows: On<EtfFlowsPayload> = on('etf-flows');
export const onHalving: On<HalvingPayload> = on('halving');
export const onRsi: On<RsiPayload> = on('rsi');
export const onMarketMacro: On<MarketMacroPayload> = on('market-macro');
export const onLegislationStatus: On<LegislationStatusPayload> = on('legislation-status');
export const onAlertFired: On<AlertFiredPayload> = on('alert-fired');
export const onOrderflowLive: On<OrderflowLivePayload> = on('orderflow-live');
export const onOrderflowVenues: On<OrderflowVenuesPayload> = on('orderflow-venues');
