// The markets view's polling stores. They live with the view's chunk, so the last answers are
// shown again at the next opening while the first new load runs.
import { cachedFetch, PreviewError } from '../../lib/data';
import {
  mapGeckoCategories,
  mapGeckoGlobal,
  mapGeckoMarkets,
  mapGeckoTrending,
  mapPaprikaGlobal,
  mapPaprikaTickers,
  type GlobalMarketStats,
  type MarketCoins,
  type SectorRow,
  type TrendingCoin,
} from './markets';
import { demoMarketCategories, demoMarketCoins, demoMarketGlobal, demoMarketTrending } from './marketsDemo';
import { createResource } from '../../lib/resource';
import { COINGECKO_API, COINPAPRIKA_API } from './serviceHosts';

export const MARKETS_URL =
  `${COINGECKO_API}/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=250&page=1&sparkline=true` +
  '&price_change_percentage=1h,24h,7d,30d';
export const TICKERS_URL = `${COINPAPRIKA_API}/tickers`;
export const GLOBAL_URL = `${COINGECKO_API}/global`;
export const PAPRIKA_GLOBAL_URL = `${COINPAPRIKA_API}/global`;
export const TRENDING_URL = `${COINGECKO_API}/search/trending`;
export const CATEGORIES_URL = `${COINGECKO_API}/coins/categories`;

// Each cache lifetime lies just under its reload interval: a timed reload always fetches afresh,
// reopening the view within it reuses the answers.
export const MARKET_TIMING = {
  coins: { ttl: 150_000, interval: 180_000 },
  global: { ttl: 150_000, interval: 180_000 },
  trending: { ttl: 280_000, interval: 300_000 },
  categories: { ttl: 580_000, interval: 600_000 },
} as const;

type Fetch = <T = unknown>(url: string, opts: { ttl: number }) => Promise<T>;

/** The primary source, or the fallback for any failure but the preview's. */
export async function withFallback<T>(primary: () => Promise<T>, fallback: () => Promise<T>): Promise<T> {
  try {
    return await primary();
  } catch (err) {
    if (err instanceof PreviewError) throw err;
    return fallback();
  }
}

export function marketLoaders(fetch: Fetch = cachedFetch) {
  return {
    coins: (): Promise<MarketCoins> =>
      withFallback<MarketCoins>(
        async () => ({ source: 'CoinGecko', coins: mapGeckoMarkets(await fetch(MARKETS_URL, { ttl: MARKET_TIMING.coins.ttl })) }),
        async () => ({ source: 'CoinPaprika', coins: mapPaprikaTickers(await fetch(TICKERS_URL, { ttl: MARKET_TIMING.coins.ttl })) }),
      ),
    global: (): Promise<GlobalMarketStats> =>
      withFallback(
        async () => mapGeckoGlobal(await fetch(GLOBAL_URL, { ttl: MARKET_TIMING.global.ttl })),
        async () => mapPaprikaGlobal(await fetch(PAPRIKA_GLOBAL_URL, { ttl: MARKET_TIMING.global.ttl })),
      ),
    trending: async (): Promise<TrendingCoin[]> => mapGeckoTrending(await fetch(TRENDING_URL, { ttl: MARKET_TIMING.trending.ttl })),
    categories: async (): Promise<SectorRow[]> =>
      mapGeckoCategories(await fetch(CATEGORIES_URL, { ttl: MARKET_TIMING.categories.ttl })),
  };
}

const load = marketLoaders();

export const marketCoins = createResource({ load: load.coins, mock: demoMarketCoins, interval: MARKET_TIMING.coins.interval });
export const marketGlobal = createResource({ load: load.global, mock: demoMarketGlobal, interval: MARKET_TIMING.global.interval });
export const marketTrending = createResource({
  load: load.trending,
  mock: demoMarketTrending,
  interval: MARKET_TIMING.trending.interval,
});
export const marketCategories = createResource({
  load: load.categories,
  mock: demoMarketCategories,
  interval: MARKET_TIMING.categories.interval,
});
