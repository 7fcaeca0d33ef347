// Shapes of the back end's command results and event payloads as the page receives them.
// Numbers the back end could not compute arrive as null.

export type Num = number | null;

// ---- settings, alerts, notifications ----

export interface AlertCategories {
  patternSignals: boolean;
  fundingFlip: boolean;
  ethFlow: boolean;
  priceAlerts: boolean;
  botAlerts: boolean;
  rsiAlerts: boolean;
  liquidations: boolean;
  volumeSpikes: boolean;
  newsKeywords: boolean;
  legislation: boolean;
}

export interface TelegramDestination {
  id: string;
  label: string;
  botToken: string;
  chatId: string;
  enabled: boolean;
}

export interface Settings {
  telegramDestinations: TelegramDestination[];
  alertCategories: AlertCategories;
  twelveDataApiKey: string;
  metalsApiKey: string;
  eiaApiKey: string;
  etherscanApiKey: string;
  congressApiKey: string;
  // Absent in the preview settings; readers treat a missing key as empty.
  ethRpcWsUrl?: string;
  bscRpcWsUrl?: string;
}

export type AlertDirection = 'above' | 'below';

export interface PriceAlert {
  id: string;
  symbol: string;
  targetPrice: number;
  direction: AlertDirection;
  createdAt: number;
}

export interface NewsKeyword {
  id: string;
  keyword: string;
  enabled: boolean;
}

// ---- repositories, bots, scripts ----

export interface CryptoRepo {
  id: string;
  name: string;
  repoUrl: string;
  stars: number;
  description: string | null;
  language: string | null;
}

export interface BotEnvField {
  key: string;
  label: string;
  default: string;
  secret: boolean;
}

export interface LocalBotDef {
  id: string;
  name: string;
  description: string;
  resourceDir: string;
  entryFile: string;
  envFields: BotEnvField[];
}

export interface PineScriptInfo {
  id: string;
  name: string;
  description: string;
  license: string;
  filename: string;
}

// ---- candles, depth, trades ----

export interface Candle {
  time: number;
  open: Num;
  high: Num;
  low: Num;
  close: Num;
}

export interface ChartCandle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export type ChartMarket = 'perp' | 'spot';

export interface DepthRow {
  p: number;
  usd: number;
  spot: number;
  v: number;
  top: number;
}

export interface DepthVenue {
  name: string;
  market: ChartMarket;
  ok: boolean;
  error: string | null;
  levels: number;
  bidUsd: number;
  askUsd: number;
  reachDownPct: Num;
  reachUpPct: Num;
}

export interface DepthSnapshot {
  symbol: string;
  ts: number;
  mid: number;
  step: number;
  rangePct: number;
  bids: DepthRow[];
  asks: DepthRow[];
  venues: DepthVenue[];
}

export interface BigTrade {
  id: string;
  ts: number;
  venue: string;
  price: number;
  usd: number;
  side: 1 | -1;
}

export interface BigTrades {
  trades: BigTrade[];
  venues: string[];
  errors: string[];
}

// ---- order flow ----

export interface BigPrint {
  ts: number;
  px: number;
  usd: number;
  side: 1 | -1;
  v: number;
}

/** One price row of a footprint bar: [lower bound, buy volume, sell volume]. */
export type FpRow = [number, number, number];

export interface FpBar {
  t: number;
  o: number;
  h: number;
  l: number;
  c: number;
  buy: number;
  sell: number;
  perpBuy: number;
  perpSell: number;
  spotBuy: number;
  spotSell: number;
  maxD: number;
  minD: number;
  n: number;
  rows: FpRow[];
  big: BigPrint[];
}

export interface OrderflowVenue {
  name: string;
  perp: boolean;
  connected: boolean;
  error: string;
  trades: number;
  lastTs: number;
}

export interface OrderflowStatus {
  symbols: string[];
  ticks: number[];
  venues: OrderflowVenue[];
}

/** [ts (Unix seconds), taker buy volume, taker sell volume] */
export type TakerVolumeRow = [number, number, number];

export type TakerPeriod = '5m' | '15m' | '30m' | '1H';

// ---- event payloads ----

export interface BotLogPayload {
  botId: string;
  line: string;
}

export type BotStatus = 'installing' | 'running' | 'stopped' | 'error';

export interface BotStatusPayload {
  botId: string;
  status: BotStatus;
}

export interface PriceCompositePayload {
  symbol: string;
  price: number;
  byExchange: Record<string, number>;
  sourceCount: number;
  change24hPct?: Num;
  quote: 'USDT';
}

export interface MergedBookLevel {
  price: Num;
  qty: Num;
  exchange: string;
  market: string;
  wall: boolean;
}

export interface MergedBook {
  bids: MergedBookLevel[];
  asks: MergedBookLevel[];
  bestBid: Num;
  bestAsk: Num;
  midPrice: Num;
  spread: Num;
  spreadPct: Num;
  buyPressurePct: Num;
  sellPressurePct: Num;
  nearMidBandPct: number;
  nearBuyPressurePct: Num;
  nearSellPressurePct: Num;
  perExchange: { exchange: string; market: string; bestBid: Num; bestAsk: Num }[];
  sources: string[];
}

export interface BookExclusion {
  exchange: string;
  market: ChartMarket;
  reason: 'stale' | 'crossed' | 'off-market';
}

export interface OrderbookAggregatePayload extends MergedBook {
  symbol: string;
  spot: MergedBook | null;
  perp: MergedBook | null;
  excluded: BookExclusion[];
  quote: 'USDT';
  usdtPerUsd: number;
}

export interface ExchangeStatusPayload {
  exchange: string;
  connected: boolean;
  reason?: string;
}

export interface TimeframeBiasPayload {
  symbol: string;
  interval: string;
  biasPct: Num;
  direction: 'bull' | 'bear' | 'neutral';
}

export interface CvdPayload {
  symbol: string;
  exchange: string;
  cvd: number;
}

export interface VolumePayload {
  symbol: string;
  recentVolume: Num;
  baselineVolume: Num;
  spike: boolean;
  warming: boolean;
}

export type NewsCategory = 'crypto' | 'markets' | 'policy' | 'world' | 'ostrel';

export interface NewsPayload {
  id: string;
  title: string;
  link: string;
  source: string;
  category: NewsCategory;
  publishedAt: number;
}

export interface NetworkPingPayload {
  latencyMs: number;
  ok: boolean;
  updatedAt: number;
}

export interface CandlePayload {
  symbol: string;
  interval: string;
  candle: Candle;
}

export interface NewsStatusPayload {
  checkedAt: number;
  sources: {
    source: string;
    category: NewsCategory;
    ok: boolean;
    /** Only on a failed feed. */
    error?: string;
    /** Only on a fetched feed. */
    items?: number;
    new?: number;
  }[];
}

export type SignalKind =
  | 'bot-alert'
  | 'whale'
  | 'liquidation'
  | 'volume-spike'
  | 'rsi'
  | 'fakeout'
  | 'orderblock'
  | 'liquidity-grab'
  | 'news-keyword'
  | 'legislation';

export interface SignalPayload {
  id: string;
  source: string;
  symbol?: string;
  kind: SignalKind;
  message: string;
  ts: number;
  interval?: string;
  candleTime?: number;
  link?: string;
}

export interface OpenInterestPayload {
  symbol: string;
  openInterest: number;
  openInterestUsd: number;
  fundingRatePct: number;
  nextFundingTime: number;
  updatedAt: number;
}

export type FlowDirection = 'inflow' | 'outflow' | 'flat';

export interface EthFlowPayload {
  totalBalanceEth: number;
  deltaEth: number;
  direction: FlowDirection;
  walletsTracked: number;
  updatedAt: number;
}

export interface BtcFlowPayload {
  totalBalanceBtc: number;
  deltaBtc: number;
  direction: FlowDirection;
  walletsTracked: number;
  updatedAt: number;
}

export interface WhaleTxPayload {
  id: string;
  hash: string;
  valueBtc: number;
  outputCount: number;
  topAddress: string;
  tag: 'exchange_deposit' | 'exchange_withdrawal' | 'wallet';
  ts: number;
}

export interface LiquidationPayload {
  id: string;
  symbol: string;
  side: 'long' | 'short';
  price: number;
  size: number;
  exchange: 'okx';
  ts: number;
}

export interface MempoolStatsPayload {
  chain: 'BTC';
  pendingCount: number;
  vsize: number;
  totalFee: number;
}

export type MempoolTxPayload =
  | { chain: 'BTC'; id: string; valueNative: number; feeRate: number; ts: number }
  | { chain: 'ETH' | 'BNB'; id: string; valueNative: number; to: string; ts: number };

export interface MempoolFrontrunPayload {
  chain: 'ETH' | 'BNB';
  to: string;
  selector: string;
  firstTxHash: string;
  followTxHash: string;
  gasPriceIncreasePct: number;
  ts: number;
}

export interface FearGreedPayload {
  value: number;
  classification: string;
  timestamp: number | string;
}

export interface EtfFlowsPayload {
  asset: 'BTC' | 'ETH';
  /** null where the site's figure is not a finite number. */
  days: { date: string; totalMillions: number | null; byTicker: Record<string, number | null> }[];
  tickers: string[];
  updatedAt: number;
}

export interface HalvingPayload {
  currentBlock: number;
  nextHalvingBlock: number;
  blocksRemaining: number;
  estimatedAtMs: number;
}

export interface RsiPayload {
  symbol: string;
  interval: string;
  rsi: Num;
}

export interface MarketMacroPayload {
  btcDominancePct: number;
  ethDominancePct: number;
  totalMarketCapUsd: number;
  totalVolume24hUsd: number;
  marketCapChange24hPct: number;
  updatedAt: number;
}

export interface LegislationStatusPayload {
  id: string;
  label: string;
  title: string;
  originChamber: string;
  latestActionText: string;
  latestActionDate: string;
  url: string;
  updatedAt: number;
}

export interface AlertFiredPayload {
  alert: PriceAlert;
  price: number;
  message: string;
}

export interface OrderflowLivePayload {
  symbol: string;
  bars: FpBar[];
}

export type OrderflowVenuesPayload = OrderflowVenue[];
