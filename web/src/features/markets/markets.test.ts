import { describe, expect, it } from 'vitest';
import { PreviewError } from '../../lib/data';
import geckoMarkets from './fixtures/coingecko-markets.json';
import paprikaTickers from './fixtures/coinpaprika-tickers.json';
import geckoGlobal from './fixtures/coingecko-global.json';
import paprikaGlobal from './fixtures/coinpaprika-global.json';
import geckoTrending from './fixtures/coingecko-trending.json';
import geckoCategories from './fixtures/coingecko-categories.json';
import gecko429 from './fixtures/coingecko-429.json';
import {
  altSeasonCaption,
  filterCoins,
  formatChange,
  formatMoney,
  formatPrice,
  mapGeckoCategories,
  mapGeckoGlobal,
  mapGeckoMarkets,
  mapGeckoTrending,
  mapPaprikaGlobal,
  mapPaprikaTickers,
  marketBreadth,
  nextSort,
  sectorBackground,
  sectorGrow,
  sectorTiles,
  sortCoins,
  sparkPoints,
  topMovers,
  type MarketCoinRow,
} from './markets';
import { demoMarketCategories, demoMarketCoins, demoMarketTrending, DEMO_TICKERS } from './marketsDemo';
import { CATEGORIES_URL, GLOBAL_URL, MARKETS_URL, marketLoaders, PAPRIKA_GLOBAL_URL, TICKERS_URL, TRENDING_URL } from './marketResources';
import { seededRandom } from '../../lib/resource';

const row = (symbol: string, over: Partial<MarketCoinRow> = {}): MarketCoinRow => ({
  id: symbol.toLowerCase(),
  symbol,
  name: symbol,
  price: 1,
  mcap: 1e9,
  rank: null,
  volume: 1e7,
  ch1h: 0,
  ch24h: 0,
  ch7d: 0,
  ch30d: 0,
  spark: [],
  athChange: null,
  ...over,
});

describe('CoinGecko markets', () => {
  it('reads rows, dropping those without a price or with a zero capitalisation', () => {
    const rows = mapGeckoMarkets(geckoMarkets);
    expect(rows.map((r) => r.symbol)).toStrictEqual(['BTC', 'USDT', 'WBTC']);
    expect(rows[0]).toStrictEqual({
      id: 'bitcoin',
      symbol: 'BTC',
      name: 'Bitcoin',
      price: 65300,
      mcap: 1.29e12,
      rank: 1,
      volume: 3.1e10,
      ch1h: 0.12,
      ch24h: -1.2,
      ch7d: 2.1,
      ch30d: 4.5,
      spark: [64000, 64100.5, 64500, 65000, 65300],
      athChange: -11.44,
    });
    // No per-currency 24h change: the plain one; volume as text; no sparkline at all.
    expect(rows[2]).toMatchObject({ ch1h: null, ch24h: -1.1, volume: 2.1e8, ch30d: null, spark: [] });
  });

  it.each([
    ['the rate-limit body', gecko429, /^CoinGecko: You've exceeded the Rate Limit/],
    ['an error body', { error: 'coin not found' }, /^CoinGecko: coin not found$/],
    ['an empty answer', null, /^CoinGecko: unexpected answer$/],
  ])('fails on %s', (_, answer, message) => {
    expect(() => mapGeckoMarkets(answer)).toThrow(message);
  });
});

describe('CoinPaprika tickers', () => {
  it('keeps ranked coins with a USD quote, rank ascending, without sparklines', () => {
    const rows = mapPaprikaTickers(paprikaTickers);
    expect(rows.map((r) => [r.symbol, r.rank])).toStrictEqual([
      ['BTC', 1],
      ['ETH', 2],
    ]);
    expect(rows[1]).toStrictEqual({
      id: 'eth-ethereum',
      symbol: 'ETH',
      name: 'Ethereum',
      price: 2140.5,
      mcap: 2.57e11,
      rank: 2,
      volume: 1.5e10,
      ch1h: -0.3,
      ch24h: -2.2,
      ch7d: -5.4,
      ch30d: -12.1,
      spark: [],
      athChange: -56.12,
    });
  });

  it('keeps the first 250 by rank', () => {
    const many = Array.from({ length: 300 }, (_, i) => ({ id: `c${i}`, symbol: `c${i}`, name: `C${i}`, rank: 300 - i, quotes: { USD: { price: 1, market_cap: 1e6 } } }));
    const rows = mapPaprikaTickers(many);
    expect(rows).toHaveLength(250);
    expect([rows[0].rank, rows[249].rank]).toStrictEqual([1, 250]);
  });

  it('fails on an error body', () => {
    expect(() => mapPaprikaTickers({ error: 'id not found' })).toThrow('CoinPaprika: id not found');
  });
});

describe('global statistics', () => {
  it.each([
    ['CoinGecko', mapGeckoGlobal(geckoGlobal), { mcap: 2.32e12, volume: 1.73e11, btcDom: 56.9, ethDom: 11.2, mcapChange24h: -2.7, coins: 17342 }],
    ['CoinGecko without data', mapGeckoGlobal(gecko429), { mcap: null, volume: null, btcDom: null, ethDom: null, mcapChange24h: null, coins: null }],
    ['CoinPaprika', mapPaprikaGlobal(paprikaGlobal), { mcap: 2.31e12, volume: 9.8e10, btcDom: 55.8, ethDom: null, mcapChange24h: -2.5, coins: 9800 }],
  ])('%s', (_, got, want) => {
    expect(got).toStrictEqual(want);
  });
});

describe('trending and sectors', () => {
  it('reads trending coins with or without a rank and a USD change', () => {
    expect(mapGeckoTrending(geckoTrending)).toStrictEqual([
      { id: 'pepe', symbol: 'PEPE', rank: 30, ch24h: 5.12 },
      { id: 'fresh', symbol: 'FRSH', rank: null, ch24h: null },
    ]);
    expect(() => mapGeckoTrending(gecko429)).toThrow(/Rate Limit/);
  });

  it('drops sectors without a size or a change', () => {
    expect(mapGeckoCategories(geckoCategories)).toStrictEqual([
      { id: 'layer-1', name: 'Layer 1 (L1)', mcap: 2.1e12, ch24h: -1.5 },
      { id: 'meme-token', name: 'Meme', mcap: 5.2e10, ch24h: 9.4 },
    ]);
  });

  it.each([
    [1e6, 1],
    [1e9, 2],
    [2.5e10, 3],
    [2.1e12, 5],
  ])('a sector of %d grows by %d', (mcap, grow) => {
    expect(sectorGrow(mcap)).toBe(grow);
  });

  it.each([
    [0, 'color-mix(in srgb, var(--accent-bull) 10%, var(--bg-panel))'],
    [4, 'color-mix(in srgb, var(--accent-bull) 33%, var(--bg-panel))'],
    [20, 'color-mix(in srgb, var(--accent-bull) 55%, var(--bg-panel))'],
    [-2, 'color-mix(in srgb, var(--accent-bear) 21%, var(--bg-panel))'],
    [-9, 'color-mix(in srgb, var(--accent-bear) 55%, var(--bg-panel))'],
  ])('a 24h change of %d paints %s', (ch, css) => {
    expect(sectorBackground(ch)).toBe(css);
  });

  it('shows the 24 largest sectors', () => {
    const many = Array.from({ length: 30 }, (_, i) => ({ id: `${i}`, name: `${i}`, mcap: 1e9 * (i + 1), ch24h: 0 }));
    const tiles = sectorTiles(many);
    expect(tiles).toHaveLength(24);
    expect(tiles[0].id).toBe('29');
  });
});

describe('loading with a fallback', () => {
  const answers: Record<string, unknown> = {
    [MARKETS_URL]: geckoMarkets,
    [TICKERS_URL]: paprikaTickers,
    [GLOBAL_URL]: geckoGlobal,
    [PAPRIKA_GLOBAL_URL]: paprikaGlobal,
    [TRENDING_URL]: geckoTrending,
    [CATEGORIES_URL]: geckoCategories,
  };
  const fetcher = (fail: Record<string, Error | unknown>) => {
    const asked: [string, number][] = [];
    const fetch = async <T,>(url: string, { ttl }: { ttl: number }): Promise<T> => {
      asked.push([url, ttl]);
      if (url in fail) {
        const f = fail[url];
        if (f instanceof Error) throw f;
        return f as T;
      }
      return answers[url] as T;
    };
    return { asked, load: marketLoaders(fetch) };
  };

  it('asks CoinGecko first, with the cache lifetimes', async () => {
    const { asked, load } = fetcher({});
    expect((await load.coins()).source).toBe('CoinGecko');
    await Promise.all([load.global(), load.trending(), load.categories()]);
    expect(asked).toStrictEqual([
      [MARKETS_URL, 150_000],
      [GLOBAL_URL, 150_000],
      [TRENDING_URL, 280_000],
      [CATEGORIES_URL, 580_000],
    ]);
  });

  it.each([
    ['a 429', new Error('HTTP 429')],
    ['a rate-limit body', gecko429],
  ])('falls back to CoinPaprika after %s', async (_, failure) => {
    const { load } = fetcher({ [MARKETS_URL]: failure, [GLOBAL_URL]: new Error('HTTP 429') });
    const coins = await load.coins();
    expect(coins.source).toBe('CoinPaprika');
    expect(coins.coins.map((c) => c.symbol)).toStrictEqual(['BTC', 'ETH']);
    expect((await load.global()).ethDom).toBeNull();
  });

  it('reports the fallback failure when both fail', async () => {
    const { load } = fetcher({ [MARKETS_URL]: new Error('HTTP 429'), [TICKERS_URL]: new Error('HTTP 503') });
    await expect(load.coins()).rejects.toThrow('HTTP 503');
  });

  it('lets the preview error through untouched, and has no fallback for trending and sectors', async () => {
    const { asked, load } = fetcher({ [MARKETS_URL]: new PreviewError(), [TRENDING_URL]: new Error('HTTP 500') });
    await expect(load.coins()).rejects.toBeInstanceOf(PreviewError);
    await expect(load.trending()).rejects.toThrow('HTTP 500');
    expect(asked.map(([u]) => u)).toStrictEqual([MARKETS_URL, TRENDING_URL]);
  });
});

describe('breadth', () => {
  it('counts the top 100 without stablecoins and wrapped tokens', () => {
    const coins = [row('USDT', { ch24h: 5 }), row('WBTC', { ch24h: 5 }), ...Array.from({ length: 120 }, (_, i) => row(`C${i}`, { ch24h: i < 30 ? 1 : -1 }))];
    expect(marketBreadth(coins)).toMatchObject({ upPct: 30, median24h: -1 });
  });

  it('uses every row when there are fewer, takes the upper middle and counts a missing change as 0', () => {
    const coins = [row('A', { ch24h: -3 }), row('B', { ch24h: null }), row('C', { ch24h: 2 }), row('D', { ch24h: 4 })];
    expect(marketBreadth(coins)).toMatchObject({ upPct: 50, median24h: 2 });
    expect(marketBreadth([])).toStrictEqual({ upPct: null, median24h: null, altSeason: null });
  });

  it.each([
    ['alts beating BTC', [row('BTC', { ch30d: 1 }), row('A', { ch30d: 5 }), row('B', { ch30d: 2 }), row('C', { ch30d: 3 }), row('D', { ch30d: null })], 100],
    ['one of four', [row('BTC', { ch30d: 1 }), row('A', { ch30d: 5 }), row('B', { ch30d: 0 }), row('C', { ch30d: 1 }), row('D', { ch30d: -4 })], 25],
    ['no BTC', [row('A', { ch30d: 5 })], null],
    ['BTC without a 30d change', [row('BTC', { ch30d: null }), row('A', { ch30d: 5 })], null],
    ['no alt with a 30d change', [row('BTC', { ch30d: 2 }), row('A', { ch30d: null })], null],
  ])('alt season: %s', (_, coins, want) => {
    expect(marketBreadth(coins).altSeason).toBe(want);
  });

  it('counts only the first 50 alts', () => {
    const coins = [row('BTC', { ch30d: 0 }), ...Array.from({ length: 50 }, (_, i) => row(`A${i}`, { ch30d: -1 })), row('LATE', { ch30d: 9 })];
    expect(marketBreadth(coins).altSeason).toBe(0);
  });

  it.each([
    [null, ''],
    [75, 'alts beating BTC'],
    [74.9, 'neither'],
    [25.1, 'neither'],
    [25, 'BTC season'],
  ])('alt season %s reads "%s"', (v, caption) => {
    expect(altSeasonCaption(v)).toBe(caption);
  });
});

describe('table', () => {
  const coins = [
    row('BTC', { rank: 1, ch1h: 0.5, name: 'Bitcoin' }),
    row('ETH', { rank: 2, ch1h: null, name: 'Ethereum' }),
    row('AAVE', { rank: 3, ch1h: -2 }),
    row('USDC', { rank: null, ch1h: 0, name: 'USD Coin' }),
  ];
  const order = (key: Parameters<typeof sortCoins>[1]['key'], dir: 'asc' | 'desc') => sortCoins(coins, { key, dir }).map((c) => c.symbol);

  it.each([
    ['ch1h', 'desc', ['BTC', 'USDC', 'AAVE', 'ETH']],
    ['ch1h', 'asc', ['AAVE', 'USDC', 'BTC', 'ETH']],
    ['rank', 'asc', ['BTC', 'ETH', 'AAVE', 'USDC']],
    ['rank', 'desc', ['AAVE', 'ETH', 'BTC', 'USDC']],
    ['symbol', 'asc', ['AAVE', 'BTC', 'ETH', 'USDC']],
  ] as const)('by %s %s: missing values last', (key, dir, want) => {
    expect(order(key, dir)).toStrictEqual(want);
  });

  it.each([
    [{ key: 'rank', dir: 'asc' }, 'rank', { key: 'rank', dir: 'desc' }],
    [{ key: 'rank', dir: 'asc' }, 'symbol', { key: 'symbol', dir: 'asc' }],
    [{ key: 'rank', dir: 'asc' }, 'mcap', { key: 'mcap', dir: 'desc' }],
    [{ key: 'mcap', dir: 'desc' }, 'mcap', { key: 'mcap', dir: 'asc' }],
    [{ key: 'mcap', dir: 'desc' }, 'rank', { key: 'rank', dir: 'asc' }],
  ] as const)('from %o a click on %s sorts %o', (from, key, to) => {
    expect(nextSort(from, key)).toStrictEqual(to);
  });

  it.each([
    ['', true, ['BTC', 'ETH', 'AAVE']],
    ['', false, ['BTC', 'ETH', 'AAVE', 'USDC']],
    ['coin', false, ['BTC', 'USDC']],
    ['ETH', true, ['ETH']],
    ['eth', true, ['ETH']],
    [' eth', true, []],
  ])('search "%s" with the switch %s', (q, hide, want) => {
    expect(filterCoins(coins, q, hide).map((c) => c.symbol)).toStrictEqual(want);
  });

  it('lists gainers and losers only above 5,000,000 of volume', () => {
    const list = [
      row('EDGE', { ch24h: 50, volume: 5_000_000 }),
      row('NOVOL', { ch24h: 40, volume: null }),
      row('NOCH', { ch24h: null, volume: 1e9 }),
      ...[3, -1, 7, -8, 2, 9, -4].map((ch, i) => row(`C${i}`, { ch24h: ch, volume: 5_000_001 })),
    ];
    const { gainers, losers } = topMovers(list);
    expect(gainers.map((c) => c.ch24h)).toStrictEqual([9, 7, 3, 2, -1]);
    expect(losers.map((c) => c.ch24h)).toStrictEqual([-8, -4, -1, 2, 3]);
  });

  it('draws every third hourly price', () => {
    expect(sparkPoints([0, 1, 2, 3, 4, 5, 6, 7])).toStrictEqual([0, 3, 6]);
  });
});

describe('formats', () => {
  it.each([
    [null, '—'],
    [2.32e12, '$2.32T'],
    [1e12, '$1.00T'],
    [9.99e11, '$999.00B'],
    [1.73e9, '$1.73B'],
    [5_000_000, '$5.0M'],
    [999_999.6, '$1.0M'],
    [999_960_000, '$1.00B'],
    [999_996_000_000, '$1.00T'],
  ])('money %s is %s', (v, s) => {
    expect(formatMoney(v)).toBe(s);
  });

  it.each([
    [null, '—'],
    [65300.4, '$65,300'],
    [1000, '$1,000'],
    [999.5, '$999.50'],
    [1, '$1.00'],
    [0.4213, '$0.4213'],
    [0.01, '$0.0100'],
    [0.0000091, '$0.00000910'],
    [999.995, '$1,000'],
    [0.99999, '$1.00'],
    [0.0099996, '$0.0100'],
    [1.2e-9, '$0.00000000120'],
  ])('price %s is %s', (v, s) => {
    expect(formatPrice(v)).toBe(s);
  });

  it.each([
    [null, '—'],
    [0, '+0.00%'],
    [1.234, '+1.23%'],
    [-0.5, '-0.50%'],
    [-0.001, '+0.00%'],
  ])('change %s is %s', (v, s) => {
    expect(formatChange(v)).toBe(s);
  });
});

describe('demo data', () => {
  it('walks the 59 tickers, drawing in the fixed order', () => {
    const { source, coins } = demoMarketCoins();
    expect(source).toBe('demo');
    expect(coins.map((c) => c.symbol)).toStrictEqual(DEMO_TICKERS);
    expect(coins).toHaveLength(59);

    // Replay the generator: BTC's factor and price take no draw, nor ETH's price.
    const d = seededRandom(42);
    const btcCh = (d() - 0.55) * 14;
    const btcSpark = [65_300 * (1 - (3 * btcCh) / 100)];
    for (let i = 1; i < 56; i++) btcSpark.push(btcSpark[i - 1] * (1 + 0.02 * (d() - 0.48)));
    const btcTail = [d(), d(), d(), d(), d()];
    const ethMcap = 1.3e12 * (0.55 + 0.4 * d());
    const ethCh = (d() - 0.55) * 14;
    for (let i = 1; i < 56; i++) d();
    const ethTail = [d(), d(), d(), d(), d()];
    const xrpMcap = ethMcap * (0.55 + 0.4 * d());
    const xrpCh = (d() - 0.55) * 14;
    const xrpPrice = Math.max(0.00001, xrpMcap / (1e8 + 1e10 * d()));

    const [btc, eth, xrp] = coins;
    expect(btc).toMatchObject({ id: 'btc', name: 'BTC', rank: 1, price: 65_300, mcap: 1.3e12, ch24h: btcCh });
    expect(btc.spark).toStrictEqual(btcSpark);
    expect([btc.volume, btc.ch1h, btc.ch7d, btc.ch30d, btc.athChange]).toStrictEqual([
      1.3e12 * (0.02 + 0.1 * btcTail[0]),
      2 * (btcTail[1] - 0.5),
      25 * (btcTail[2] - 0.6),
      50 * (btcTail[3] - 0.65),
      -20 - 70 * btcTail[4],
    ]);
    expect(eth).toMatchObject({ rank: 2, price: 2_140, mcap: ethMcap, ch24h: ethCh, athChange: -20 - 70 * ethTail[4] });
    expect(xrp).toMatchObject({ rank: 3, mcap: xrpMcap, ch24h: xrpCh, price: xrpPrice });
    // Pinned so a change of the generator or the walk shows up.
    expect(btc.ch24h!.toFixed(6)).toBe('-4.167168');
    expect(coins[58].mcap.toExponential(4)).toBe('5.2683e+3');
  });

  it('trends the coins at positions 9 to 18 and seeds the sectors with 9', () => {
    expect(demoMarketTrending().map((c) => c.symbol)).toStrictEqual(['LINK', 'SUI', 'XLM', 'AVAX', 'BCH', 'HBAR', 'LTC', 'TON', 'SHIB', 'DOT']);
    const d = seededRandom(9);
    const sectors = demoMarketCategories();
    expect(sectors).toHaveLength(14);
    expect(sectors[0]).toStrictEqual({ id: 'Layer 1', name: 'Layer 1', mcap: 1e9 + 5e11 * d(), ch24h: 12 * (d() - 0.55) });
    d();
    expect(sectors[1].mcap).toBe(1e9 + 5e11 * d());
  });
});
