// Sample data for a plain browser, where no back end emits events: each generator feeds its
// stores through the same rules as the real events.
import type {
  EtfFlowsPayload,
  LegislationStatusPayload,
  MergedBook,
  MergedBookLevel,
  OrderbookAggregatePayload,
  SignalKind,
  SignalPayload,
} from '../backendApi';
import * as s from './market';
import * as sink from './sinks';
import { setKey, type SeriesCandle } from './rules';
import { INTERVALS, exchangeIds, liveSymbols, priceSymbols, seedPrices } from './symbols';

export interface PreviewEnv {
  random: () => number;
  now: () => number;
}

const defaultEnv: PreviewEnv = { random: Math.random, now: () => Date.now() };

type Stop = () => void;

const pick = <T>(list: readonly T[], r: number): T => list[Math.min(list.length - 1, Math.floor(r * list.length))];
const seedOf = (symbol: string) => seedPrices[symbol] ?? 100;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const base36 = (random: () => number, n: number) =>
  Array.from({ length: n }, () => Math.floor(random() * 36).toString(36)).join('');
const hex = (random: () => number, n: number) =>
  Array.from({ length: n }, () => Math.floor(random() * 16).toString(16)).join('');
const randomText = (random: () => number) => base36(random, 6);

function every(ms: number, tick: () => void, { now = false } = {}): Stop {
  if (now) tick();
  const id = setInterval(tick, ms);
  return () => clearInterval(id);
}

/** Runs `tick` after a fresh random delay each time, until stopped. */
function repeatAfter(delay: () => number, tick: () => void): Stop {
  let id: ReturnType<typeof setTimeout>;
  const schedule = () => {
    id = setTimeout(() => {
      tick();
      schedule();
    }, delay());
  };
  schedule();
  return () => clearTimeout(id);
}

const both = (...stops: Stop[]): Stop => () => stops.forEach((stop) => stop());

// ---- 1 Prices ----

export function previewPrices(env = defaultEnv): Stop {
  const state = priceSymbols.map((symbol) => ({ symbol, price: seedOf(symbol), change: (env.random() - 0.5) * 6 }));
  return every(800, () => {
    for (const c of state) {
      c.price += c.price * (env.random() - 0.5) * 0.004;
      c.change = clamp(c.change + (env.random() - 0.5) * 0.08, -20, 20);
      sink.applyPrice({
        symbol: c.symbol,
        price: c.price,
        byExchange: { okx: c.price * (1 - 0.0006), kucoin: c.price * (1 + 0.0006) },
        sourceCount: 2,
        change24hPct: c.change,
        quote: 'USDT',
      });
    }
  });
}

// ---- 2 Order book ----

export const SAMPLE_SPOT_VENUES = ['kucoin', 'coinbase', 'okx', 'kraken', 'bitstamp', 'gemini'] as const;
export const SAMPLE_PERP_VENUES = ['okx', 'hyperliquid'] as const;
const WALL_USD = 500_000;
const NEAR_BAND_PCT = 0.5;

/** One sample book around mid `m`; `marketOf` gives each venue's market tag. */
export function sampleBook(
  m: number,
  venues: readonly string[],
  marketOf: (venue: string) => string,
  random: () => number,
): MergedBook {
  const q = m > 1000 ? 2 : m > 1 ? 500 : 5_000_000;
  const level = (i: number, sign: 1 | -1): MergedBookLevel => {
    const price = m + sign * (i + 1) * m * 0.0004;
    const qty = random() * q * (random() < 0.15 ? 5 : 1);
    const exchange = venues[i % venues.length];
    return { price, qty, exchange, market: marketOf(exchange), wall: price * qty >= WALL_USD };
  };
  const bids = Array.from({ length: 10 }, (_, i) => level(i, -1)).sort((a, b) => b.price! - a.price!);
  const asks = Array.from({ length: 10 }, (_, i) => level(i, 1)).sort((a, b) => a.price! - b.price!);
  const bestBid = bids[0].price!;
  const bestAsk = asks[0].price!;
  const spread = bestAsk - bestBid;
  const midPrice = (bestBid + bestAsk) / 2;
  const notional = (levels: MergedBookLevel[]) => levels.reduce((sum, l) => sum + l.price! * l.qty!, 0);
  const shares = (b: MergedBookLevel[], a: MergedBookLevel[]) => {
    const bid = notional(b);
    const ask = notional(a);
    const total = bid + ask || 1;
    return [(bid / total) * 100, (ask / total) * 100];
  };
  const near = (l: MergedBookLevel) => (Math.abs(l.price! - midPrice) / midPrice) * 100 <= NEAR_BAND_PCT;
  const [buyPressurePct, sellPressurePct] = shares(bids, asks);
  const [nearBuyPressurePct, nearSellPressurePct] = shares(bids.filter(near), asks.filter(near));
  const bestOf = (levels: MergedBookLevel[], venue: string) => levels.find((l) => l.exchange === venue)?.price ?? null;
  return {
    bids,
    asks,
    bestBid,
    bestAsk,
    midPrice,
    spread,
    spreadPct: (spread / midPrice) * 100,
    buyPressurePct,
    sellPressurePct,
    nearMidBandPct: NEAR_BAND_PCT,
    nearBuyPressurePct,
    nearSellPressurePct,
    perExchange: venues.map((exchange) => ({
      exchange,
      market: marketOf(exchange),
      bestBid: bestOf(bids, exchange),
      bestAsk: bestOf(asks, exchange),
    })),
    sources: [...venues],
  };
}

export function sampleAggregate(symbol: string, m: number, random: () => number): OrderbookAggregatePayload {
  const spotSet = new Set<string>(SAMPLE_SPOT_VENUES);
  const mixed = [...new Set<string>([...SAMPLE_SPOT_VENUES, ...SAMPLE_PERP_VENUES])];
  const mixedMarket = (v: string) => (spotSet.has(v) ? 'spot' : 'perp');
  return {
    symbol,
    ...sampleBook(m, mixed, mixedMarket, random),
    spot: sampleBook(m, SAMPLE_SPOT_VENUES, () => 'spot', random),
    perp: sampleBook(m, SAMPLE_PERP_VENUES, () => 'perp', random),
    excluded: [],
    quote: 'USDT',
    usdtPerUsd: 1,
  };
}

export const previewOrderBook = (env = defaultEnv): Stop =>
  every(1200, () => {
    for (const symbol of priceSymbols) sink.applyOrderbook(sampleAggregate(symbol, seedOf(symbol), env.random));
  });

// ---- 3 Signals ----

const SAMPLE_KINDS = ['long', 'short', 'whale', 'news', 'orderblock', 'liquidity-grab', 'fakeout', 'rsi', 'legislation'] as const;
const SAMPLE_SOURCES = ['Velkar OCC v6', 'BTC Alert Bot', 'VELKAR-ANALYST', 'Whale Watch', 'pattern scan'] as const;
const KINDS_WITH_INTERVAL = new Set(['orderblock', 'liquidity-grab', 'fakeout', 'rsi']);
let signalCounter = 0;

export function sampleSignal(random: () => number, now: number): SignalPayload {
  const kind = pick(SAMPLE_KINDS, random());
  const symbol = pick(['BTC', 'ETH', 'SOL'], random());
  const source = pick(SAMPLE_SOURCES, random());
  const interval = pick(INTERVALS, random());
  const messages: Record<(typeof SAMPLE_KINDS)[number], string> = {
    whale: `${symbol} whale moved 240 BTC to exchange`,
    news: `New headline flagged for ${symbol}`,
    orderblock: `Bullish order block on ${interval} at 64,120–64,380`,
    'liquidity-grab': `${interval} wick swept liquidity above 64,900, then rejected`,
    fakeout: `${interval} breakout above 65,200 failed within one candle`,
    rsi: `${symbol} ${interval} RSI turned overbought (74.2)`,
    legislation: 'Sample Bill Act: Passed Committee',
    long: `${source} flagged a long bias on ${symbol}`,
    short: `${source} flagged a short bias on ${symbol}`,
  };
  const signal: SignalPayload = { id: `mock-${++signalCounter}`, source, kind: kind as SignalKind, message: messages[kind], ts: now };
  if (kind !== 'legislation') signal.symbol = symbol;
  if (KINDS_WITH_INTERVAL.has(kind)) signal.interval = interval;
  return signal;
}

export const previewSignals = (env = defaultEnv): Stop =>
  every(2200, () => {
    if (env.random() < 0.6) sink.applySignal(sampleSignal(env.random, env.now()));
  });

// ---- 4 Exchanges, 6 Network ----

export function previewExchanges(): void {
  for (const exchange of exchangeIds) sink.applyExchangeStatus({ exchange, connected: true, reason: 'preview' });
}

export function previewNetwork(env = defaultEnv): Stop {
  let latency = 45;
  return every(
    4000,
    () => {
      latency = clamp(latency + env.random() * 40 - 20, 12, 260);
      s.networkPing.set({ latencyMs: Math.round(latency), ok: true, updatedAt: env.now() });
    },
    { now: true },
  );
}

// ---- 8 CVD, 9 Volume, 10 Liquidations, 11 Open interest, 12 RSI, 13 Timeframes ----

export function previewCvd(env = defaultEnv): Stop {
  const sums: Record<string, number> = {};
  return every(600, () => {
    const symbol = pick(priceSymbols, env.random());
    sums[symbol] = (sums[symbol] ?? 0) + (env.random() - 0.48) * 5;
    sink.applyCvd({ symbol, exchange: 'preview', cvd: sums[symbol] });
  });
}

const SAMPLE_VOLUMES: Record<string, number> = {
  BTC: 8, ETH: 40, SOL: 900, ADA: 50_000, DOGE: 120_000, XMR: 15, PEPE: 900_000_000, BNB: 300, XRP: 400_000,
  TRX: 900_000, HYPE: 2_500, ZEC: 400,
};

export const previewVolume = (env = defaultEnv): Stop =>
  every(3000, () => {
    for (const symbol of priceSymbols) {
      const v = SAMPLE_VOLUMES[symbol];
      const spike = env.random() < 0.05;
      const recentVolume = spike ? v * (4 + env.random() * 3) : v * (0.6 + env.random() * 0.8);
      sink.applyVolume({ symbol, recentVolume, baselineVolume: v, spike, warming: false });
    }
  });

export const previewLiquidations = (env = defaultEnv): Stop =>
  repeatAfter(
    () => 2000 + env.random() * 4000,
    () => {
      const symbol = pick(liveSymbols, env.random());
      const p = seedOf(symbol);
      const now = env.now();
      sink.applyLiquidation({
        id: `mock-liq-${now}-${randomText(env.random)}`,
        symbol,
        side: env.random() < 0.5 ? 'long' : 'short',
        price: p * (1 + (env.random() - 0.5) * 0.01),
        size: env.random() * (p > 1000 ? 3 : p > 1 ? 400 : 4_000_000),
        exchange: 'okx',
        ts: now,
      });
    },
  );

const SAMPLE_OI: Record<string, number> = { BTC: 78_000, ETH: 1_200_000, SOL: 6_500_000, ADA: 400_000_000, DOGE: 900_000_000 };
const OI_USD_FACTOR: Record<string, number> = { BTC: 65_000, ETH: 3_000 };

export const previewOpenInterest = (env = defaultEnv): Stop =>
  every(3000, () => {
    const now = env.now();
    for (const [symbol, sample] of Object.entries(SAMPLE_OI)) {
      const openInterest = sample * (0.9 + env.random() * 0.2);
      sink.applyOpenInterest({
        symbol,
        openInterest,
        openInterestUsd: openInterest * (OI_USD_FACTOR[symbol] ?? 1),
        fundingRatePct: (env.random() - 0.5) * 0.06,
        nextFundingTime: now + 3_600_000,
        updatedAt: now,
      });
    }
  });

export const previewRsi = (env = defaultEnv): Stop =>
  every(2000, () => {
    sink.applyRsi({ symbol: pick(liveSymbols, env.random()), interval: pick(INTERVALS, env.random()), rsi: 20 + env.random() * 60 });
  });

export const previewTimeframes = (env = defaultEnv): Stop =>
  every(1200, () => {
    for (const symbol of priceSymbols) {
      const biasPct = (env.random() - 0.5) * 2;
      sink.applyBias({
        symbol,
        interval: pick(INTERVALS, env.random()),
        biasPct,
        direction: biasPct > 0.05 ? 'bull' : biasPct < -0.05 ? 'bear' : 'neutral',
      });
    }
  });

// ---- 14 to 17 candle series ----

const MIN_PRICE = 0.0000001;
const HOUR_S = 3600;
const DAY_S = 86_400;

interface SeriesPlan {
  store: typeof s.hourlyHistory;
  /** Start times (Unix seconds) of the candles, oldest first. */
  times: (nowMs: number) => number[];
  start: (seed: number) => number;
  candle: (open: number, r: () => number) => { close: number; high: number; low: number };
  lastMove: number;
}

function sampleSeries(plan: SeriesPlan, env: PreviewEnv): Stop {
  const series: Record<string, SeriesCandle[]> = {};
  for (const symbol of liveSymbols) {
    let open = plan.start(seedOf(symbol));
    series[symbol] = plan.times(env.now()).map((time) => {
      const { close, high, low } = plan.candle(open, env.random);
      const c = { time, open, high, low, close };
      open = close;
      return c;
    });
  }
  const publish = () => plan.store.update((m) => Object.entries(series).reduce((acc, [sym, list]) => setKey(acc, sym, [...list]), m));
  const move = () => {
    for (const list of Object.values(series)) {
      const last = list[list.length - 1];
      const close = Math.max(MIN_PRICE, last.close! + last.close! * (env.random() - 0.5) * plan.lastMove);
      list[list.length - 1] = { ...last, close, high: Math.max(last.high!, close), low: Math.min(last.low!, close) };
    }
    publish();
  };
  publish();
  return every(2500, move);
}

const dailyTimes = (count: number) => (nowMs: number) => {
  const today = Math.floor(nowMs / 1000 / DAY_S) * DAY_S;
  return Array.from({ length: count }, (_, i) => today - (count - 1 - i) * DAY_S);
};

const dailyCandle = (widen: number) => (open: number, r: () => number) => {
  const close = Math.max(MIN_PRICE, open + open * (r() - 0.48) * 0.06);
  return { close, high: Math.max(open, close) * (1 + r() * widen), low: Math.min(open, close) * (1 - r() * widen) };
};

export const previewMovers = (env = defaultEnv): Stop =>
  sampleSeries(
    {
      store: s.hourlyHistory,
      times: (nowMs) => {
        const hour = Math.floor(nowMs / 1000 / HOUR_S) * HOUR_S;
        return [hour - 2 * HOUR_S, hour - HOUR_S, hour];
      },
      start: (seed) => seed,
      candle: (open, r) => {
        const close = open + open * (r() - 0.5) * 0.01;
        return { close, high: Math.max(open, close), low: Math.min(open, close) };
      },
      lastMove: 0.008,
    },
    env,
  );

export const previewDailySeries = (env = defaultEnv): Stop =>
  sampleSeries({ store: s.dailyHistory, times: dailyTimes(45), start: (x) => x, candle: dailyCandle(0.02), lastMove: 0.012 }, env);

export const previewThisWeek = (env = defaultEnv): Stop =>
  sampleSeries({ store: s.dailyCandles, times: dailyTimes(10), start: (x) => x, candle: dailyCandle(0.015), lastMove: 0.012 }, env);

export const previewMonthly = (env = defaultEnv): Stop =>
  sampleSeries(
    {
      store: s.monthlyCandles,
      times: (nowMs) => {
        const d = new Date(nowMs);
        return Array.from({ length: 13 }, (_, i) => Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - 12 + i, 1) / 1000);
      },
      start: (seed) => seed * 0.55,
      candle: (open, r) => {
        const close = Math.max(MIN_PRICE, open + open * (r() - 0.42) * 0.28);
        return { close, high: Math.max(open, close) * (1 + r() * 0.05), low: Math.min(open, close) * (1 - r() * 0.05) };
      },
      lastMove: 0.015,
    },
    env,
  );

// ---- 18 News ----

const SAMPLE_HEADLINES = [
  { title: 'Bitcoin holds above key support as funding cools', source: 'Sample Wire', category: 'crypto' },
  { title: 'Ether staking queue shortens after upgrade', source: 'Chain Daily', category: 'crypto' },
  { title: 'Stablecoin supply reaches a new high', source: 'Ledger Notes', category: 'crypto' },
  { title: 'Asian equities open mixed ahead of rate decision', source: 'Market Desk', category: 'markets' },
  { title: 'Treasury yields edge lower on softer data', source: 'Market Desk', category: 'markets' },
  { title: 'Oil steadies as supply talks continue', source: 'Commodity Brief', category: 'markets' },
  { title: 'Senate committee schedules digital asset hearing', source: 'Policy Watch', category: 'policy' },
  { title: 'Regulators publish draft custody guidance', source: 'Policy Watch', category: 'policy' },
  { title: 'Global leaders meet for economic summit', source: 'World Report', category: 'world' },
] as const;
let newsCounter = 0;

export function previewNews(env = defaultEnv): Stop {
  return both(
    every(4000, () => {
      if (env.random() >= 0.4) return;
      const h = pick(SAMPLE_HEADLINES, env.random());
      sink.applyNews({ ...h, id: `demo-news-${++newsCounter}`, link: '#', publishedAt: new Date(env.now()).toISOString() });
    }),
    every(60_000, () => sink.pruneStoredNews(env.now())),
  );
}

// ---- 19 to 23: context, once or slowly ----

export function previewLegislation(env = defaultEnv): void {
  const now = env.now();
  const bills: LegislationStatusPayload[] = [
    {
      id: 'hr3633-119',
      label: 'CLARITY Act (crypto market structure)',
      title: 'Digital Asset Market Clarity Act',
      originChamber: 'Senate',
      latestActionText: 'Received in the Senate and referred to committee.',
      latestActionDate: '2025-09-18',
      url: 'https://www.congress.gov/bill/119th-congress/house-bill/3633',
      updatedAt: now,
    },
    {
      id: 's1582-119',
      label: 'GENIUS Act (stablecoins)',
      title: 'GENIUS Act',
      originChamber: 'Senate',
      latestActionText: 'Became public law.',
      latestActionDate: '2025-07-18',
      url: 'https://www.congress.gov/bill/119th-congress/senate-bill/1582',
      updatedAt: now,
    },
  ];
  for (const bill of bills) s.legislation.update((m) => setKey(m, bill.id, bill));
}

export const previewMacro = (env = defaultEnv): Stop =>
  every(
    8000,
    () =>
      s.marketMacro.set({
        btcDominancePct: 54 + env.random() * 2,
        ethDominancePct: 12 + env.random(),
        totalMarketCapUsd: 2.3e12 + env.random() * 5e10,
        totalVolume24hUsd: 9e10 + env.random() * 1e10,
        marketCapChange24hPct: (env.random() - 0.5) * 6,
        updatedAt: env.now(),
      }),
    { now: true },
  );

export const previewFearGreed = (env = defaultEnv) =>
  s.fearGreed.set({ value: 54, classification: 'Neutral', timestamp: env.now() });

export function previewHalving(env = defaultEnv): void {
  s.halving.set({ currentBlock: 870_000, nextHalvingBlock: 1_050_000, blocksRemaining: 180_000, estimatedAtMs: env.now() + 108_000_000_000 });
}

const ETF_TICKERS = { BTC: ['IBIT', 'FBTC', 'GBTC', 'ARKB'], ETH: ['ETHA', 'FETH', 'ETHE'] } as const;

export function previewEtfFlows(env = defaultEnv): void {
  const now = env.now();
  const today = Math.floor(now / 86_400_000) * 86_400_000;
  for (const asset of ['BTC', 'ETH'] as const) {
    const scale = asset === 'BTC' ? 300 : 60;
    const tickers: string[] = [...ETF_TICKERS[asset]];
    const days = Array.from({ length: 10 }, (_, i) => {
      const byTicker = Object.fromEntries(tickers.map((t) => [t, Math.round((env.random() - 0.4) * scale * 10) / 10]));
      const total = Object.values(byTicker).reduce((a, b) => a + b, 0);
      return {
        date: new Date(today - (9 - i) * 86_400_000).toISOString().slice(0, 10),
        totalMillions: Math.round(total * 10) / 10,
        byTicker,
      };
    });
    s.etfFlows.update((m) => setKey<EtfFlowsPayload>(m, asset, { asset, days, tickers, updatedAt: now }));
  }
}

// ---- 24 to 27 on-chain ----

const flowDirection = (delta: number, flat: number) => (Math.abs(delta) < flat ? 'flat' : delta > 0 ? 'inflow' : 'outflow');

export function previewBtcFlow(env = defaultEnv): Stop {
  let balance = 2_100_000;
  return every(4000, () => {
    const delta = (env.random() - 0.5) * 400;
    balance += delta;
    sink.applyBtcFlow({ totalBalanceBtc: balance, deltaBtc: delta, direction: flowDirection(delta, 20), walletsTracked: 5, updatedAt: env.now() });
  });
}

export function previewEthFlow(env = defaultEnv): Stop {
  let balance = 4_200_000;
  return every(4000, () => {
    const delta = (env.random() - 0.5) * 8000;
    balance += delta;
    sink.applyEthFlow({ totalBalanceEth: balance, deltaEth: delta, direction: flowDirection(delta, 400), walletsTracked: 5, updatedAt: env.now() });
  });
}

const WHALE_TAGS = ['wallet', 'wallet', 'wallet', 'exchange_deposit', 'exchange_withdrawal'] as const;

export const previewWhales = (env = defaultEnv): Stop =>
  repeatAfter(
    () => 4000 + env.random() * 12_000,
    () => {
      const now = env.now();
      const hash = hex(env.random, 8);
      sink.applyWhale({
        id: `mock-whale-${now}-${randomText(env.random)}`,
        hash,
        valueBtc: 50 + env.random() * 450,
        outputCount: 1 + Math.floor(env.random() * 4),
        topAddress: `bc1q${base36(env.random, 10)}`,
        tag: pick(WHALE_TAGS, env.random()),
        ts: now,
      });
    },
  );

const shortHash = (random: () => number) => `0x${base36(random, 8)}…`;
const MEMPOOL_SEEDS = { BTC: 20, ETH: 45, BNB: 30 } as const;

export function previewMempool(env = defaultEnv): Stop {
  let first = true;
  const stats = every(
    5000,
    () => {
      const r = env.random;
      sink.applyMempoolStats(
        first
          ? { chain: 'BTC', pendingCount: 8400, vsize: 12_400_000, totalFee: 18_500_000 }
          : {
              chain: 'BTC',
              pendingCount: 6000 + Math.floor(r() * 6000),
              vsize: 8_000_000 + Math.floor(r() * 10_000_000),
              totalFee: 10_000_000 + Math.floor(r() * 20_000_000),
            },
      );
      first = false;
    },
    { now: true },
  );
  const transfers = repeatAfter(
    () => 2500 + env.random() * 6000,
    () => {
      const chain = pick(['BTC', 'ETH', 'BNB'] as const, env.random());
      const seed = MEMPOOL_SEEDS[chain];
      const now = env.now();
      const id = `mock-mem-${now}-${randomText(env.random)}`;
      const valueNative = seed + env.random() * seed * 4;
      sink.applyMempoolTx(
        chain === 'BTC'
          ? { chain, id, valueNative, feeRate: 10 + env.random() * 60, ts: now }
          : { chain, id, valueNative, to: shortHash(env.random), ts: now },
      );
    },
  );
  const frontRuns = repeatAfter(
    () => 9000 + env.random() * 16_000,
    () =>
      sink.applyFrontrun({
        chain: env.random() < 0.5 ? 'ETH' : 'BNB',
        to: shortHash(env.random),
        selector: `0x${hex(env.random, 8)}`,
        firstTxHash: shortHash(env.random),
        followTxHash: shortHash(env.random),
        gasPriceIncreasePct: 5 + env.random() * 40,
        ts: env.now(),
      }),
  );
  return both(stats, transfers, frontRuns);
}

// ---- My bots ----

const SAMPLE_BOT_LINES = [
  'polling prices…',
  'spread 0.04% | cheapest Kraken | priciest Coinbase',
  'ALERT: spread 0.21% | cheapest Kraken | priciest Coinbase',
  'heartbeat ok',
] as const;

/** A started bot turns running after a moment and prints a sample line every few seconds; timers run only while a bot does. */
export function previewBots(env = defaultEnv): Stop {
  const timers = new Map<string, Stop>();
  const unsubscribe = s.localBots.subscribe((bots) => {
    for (const b of bots) {
      const active = b.status === 'installing' || b.status === 'running';
      if (active && !timers.has(b.id)) {
        const start = setTimeout(() => sink.applyBotStatusChange({ botId: b.id, status: 'running' }, env.now()), 1200);
        const lines = every(3000, () => sink.applyBotLogLine({ botId: b.id, line: pick(SAMPLE_BOT_LINES, env.random()) }, env.now()));
        timers.set(b.id, () => {
          clearTimeout(start);
          lines();
        });
      } else if (!active && timers.has(b.id)) {
        timers.get(b.id)?.();
        timers.delete(b.id);
      }
    }
  });
  return () => {
    unsubscribe();
    for (const stop of timers.values()) stop();
    timers.clear();
  };
}
