// The market overview views: preview data, and the markets view against a fake shell whose
// proxy answers CoinGecko and CoinPaprika, failing on demand.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, invocations, sidebarItem, view, type FetchAnswer, COST_SECONDS } from './harness';
import { costWhileOpen } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const GECKO = 'https://api.coingecko.com/api/v3';
const PAPRIKA = 'https://api.coinpaprika.com/v1';

// 250 coins as CoinGecko sends them, each with a week of hourly prices.
const geckoCoins = Array.from({ length: 250 }, (_, i) => ({
  id: `coin-${i}`,
  symbol: i === 0 ? 'btc' : `c${i}`,
  name: i === 0 ? 'Bitcoin' : `Coin ${i}`,
  current_price: 60_000 / (i + 1),
  market_cap: 1.2e12 / (i + 1),
  market_cap_rank: i + 1,
  total_volume: 2e10 / (i + 1),
  price_change_percentage_24h: ((i * 37) % 21) - 10,
  ath_change_percentage: -10 - (i % 50),
  sparkline_in_7d: { price: Array.from({ length: 168 }, (_, k) => 100 + Math.sin((k + i) / 9) * 5) },
  price_change_percentage_1h_in_currency: ((i * 7) % 5) - 2,
  price_change_percentage_24h_in_currency: ((i * 37) % 21) - 10,
  price_change_percentage_7d_in_currency: ((i * 11) % 31) - 15,
  price_change_percentage_30d_in_currency: ((i * 13) % 41) - 20,
}));
const paprikaTickers = Array.from({ length: 260 }, (_, i) => ({
  id: `p-${i}`,
  name: `Paprika ${i}`,
  symbol: i === 0 ? 'BTC' : `P${i}`,
  rank: i + 1,
  quotes: { USD: { price: 100 - i / 10, volume_24h: 1e8, market_cap: 1e11 - i * 1e8, percent_change_1h: 0.1, percent_change_24h: 1, percent_change_7d: 2, percent_change_30d: 3, percent_from_price_ath: -40 } },
}));
const geckoGlobal = {
  data: {
    active_cryptocurrencies: 17342,
    total_market_cap: { usd: 2.32e12 },
    total_volume: { usd: 1.73e11 },
    market_cap_percentage: { btc: 56.9, eth: 11.2 },
    market_cap_change_percentage_24h_usd: -2.7,
  },
};
const rest: FetchAnswer[] = [
  { prefix: `${GECKO}/global`, body: geckoGlobal },
  { prefix: `${GECKO}/search/trending`, body: { coins: [{ item: { id: 'pepe', symbol: 'pepe', market_cap_rank: 30, data: { price_change_percentage_24h: { usd: 5.1 } } } }] } },
  { prefix: `${GECKO}/coins/categories`, body: [{ id: 'layer-1', name: 'Layer 1', market_cap: 2.1e12, market_cap_change_24h: -1.5 }] },
  { prefix: `${PAPRIKA}/global`, body: { market_cap_usd: 2.3e12, volume_24h_usd: 9e10, bitcoin_dominance_percentage: 55.8, market_cap_change_24h: -2.5, cryptocurrencies_number: 9800 } },
];

const rows = (page: Page) => view(page, 'markets').getByTestId('markets-table').locator('tbody tr');
const subtitle = (page: Page) => view(page, 'markets').getByTestId('markets-subtitle');

async function openMarkets(fetches: FetchAnswer[]) {
  const opened = await open({ shell: { get_candle_history: [] }, fetches });
  await sidebarItem(opened.page, 'markets').click();
  await view(opened.page, 'markets').waitFor();
  return opened;
}

describe('market overview in preview', () => {
  it('shows the demo market, sorts, filters and opens a chart from a row', async () => {
    const { page, pageErrors, blocked } = await open();
    await sidebarItem(page, 'markets').click();
    const v = view(page, 'markets');
    await expect.poll(() => subtitle(page).textContent()).toMatch(/^Top 59 coins by market cap · demo\s*demo data$/);
    await expect.poll(() => rows(page).count()).toBe(59);
    expect(await v.getByTestId('show-more').count()).toBe(0);
    expect(await v.getByTestId('markets-tiles').locator('.k').allTextContents()).toStrictEqual([
      'Total market cap',
      '24h volume',
      'BTC dominance',
      'Breadth (top 100)',
      'Alt season (30d)',
      'Coins tracked',
    ]);
    expect(await v.getByTestId('markets-tiles').textContent()).toContain('$2.32T');
    expect(await v.getByTestId('trending').locator('li').count()).toBe(7);
    expect(await v.getByTestId('sectors').locator('.tile').count()).toBe(14);

    await v.locator('th button[data-sort="symbol"]').click();
    expect(await v.locator('th button[data-sort="symbol"]').textContent()).toBe('Coin ▲');
    expect(await rows(page).first().locator('strong').textContent()).toBe('AAVE');
    await v.locator('th button[data-sort="mcap"]').click();
    expect(await v.locator('th button[data-sort="mcap"]').textContent()).toBe('Market cap ▼');
    expect(await rows(page).first().locator('strong').textContent()).toBe('BTC');

    await v.getByTestId('markets-search').fill('sol');
    await expect.poll(() => rows(page).count()).toBe(1);
    await rows(page).first().click();
    await view(page, 'chart').waitFor();
    expect(await view(page, 'chart').locator('.coin-btn.on').textContent()).toMatch(/SOL$/);
    expect(pageErrors).toStrictEqual([]);
    expect(blocked).toStrictEqual([]);
  });

  it('shows market pulse, movers and the correlation matrix from the sample feeds', async () => {
    const { page, context, pageErrors } = await open();
    await context.clock.setFixedTime(new Date('2026-01-27T15:00:00Z'));
    await sidebarItem(page, 'marketpulse').click();
    const pulse = view(page, 'marketpulse');
    await expect.poll(() => pulse.getByTestId('fg-band').textContent()).toBe('Neutral');
    await expect.poll(() => pulse.getByTestId('fg-value').textContent()).toBe('54');
    // The page's clock read the time last before the fixed one took over: the card follows at its next tick.
    await expect.poll(() => pulse.getByTestId('fomc-card').textContent()).toContain('Live now');
    expect(await pulse.getByTestId('fomc-card').textContent()).toContain('2026-01-27 → 2026-01-28 · press conference');
    // Each card reads its own sample feed, which may land after the others.
    await expect.poll(() => pulse.getByTestId('halving-card').textContent()).toMatch(/block 1,050,000 · 180,000 blocks to go/);
    await expect.poll(() => pulse.getByTestId('dominance-card').textContent()).toMatch(/BTC \d+\.\d%/);

    await sidebarItem(page, 'movers').click();
    const movers = view(page, 'movers');
    await expect.poll(() => movers.locator('button.row.coin').count()).toBe(11);
    await movers.getByTestId('movers-summary').waitFor();
    expect(await movers.locator('[data-sort="change24h"]').textContent()).toBe('24h ▼');
    await movers.locator('[data-sort="change24h"]').click();
    expect(await movers.locator('[data-sort="change24h"]').textContent()).toBe('24h ▲');
    await movers.locator('button.row.coin[data-symbol="ETH"]').click();
    await view(page, 'chart').waitFor();
    expect(await view(page, 'chart').locator('.coin-btn.on').textContent()).toMatch(/ETH$/);

    await sidebarItem(page, 'correlation').click();
    const corr = view(page, 'correlation');
    await corr.getByTestId('most-correlated').waitFor();
    const cells = corr.getByTestId('correlation-matrix').locator('td');
    expect(await cells.count()).toBe(121);
    expect(await cells.first().textContent()).toBe('1.00');
    expect(await cells.first().getAttribute('title')).toBe('BTC × BTC: r = 1.00 — moves strongly together');
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('markets view in the shell', () => {
  it('falls back to CoinPaprika when CoinGecko answers 429, and pages the table', async () => {
    const { page } = await openMarkets([
      { prefix: `${GECKO}/coins/markets`, error: 'HTTP 429' },
      { prefix: `${GECKO}/global`, error: 'HTTP 429' },
      { prefix: `${PAPRIKA}/tickers`, body: paprikaTickers },
      ...rest,
    ]);
    const v = view(page, 'markets');
    await expect.poll(() => subtitle(page).textContent()).toBe('Top 250 coins by market cap · CoinPaprika');
    // CoinPaprika has no ETH dominance.
    expect(await v.getByTestId('markets-tiles').textContent()).toContain('55.8%');
    expect(await v.getByTestId('markets-tiles').textContent()).not.toContain('ETH ');
    await expect.poll(() => rows(page).count()).toBe(100);
    await v.getByTestId('show-more').getByText('Show more (150 left)').click();
    await expect.poll(() => rows(page).count()).toBe(200);
    await v.getByTestId('show-more').getByText('Show more (50 left)').click();
    await expect.poll(() => rows(page).count()).toBe(250);
    expect(await v.getByTestId('show-more').count()).toBe(0);
    await rows(page).nth(2).click();
    await view(page, 'chart').waitFor();
    expect(await view(page, 'chart').locator('.coin-btn.on').textContent()).toMatch(/P2$/);
  });

  it('says why when both services fail', async () => {
    const { page } = await openMarkets([
      { prefix: `${GECKO}/coins/markets`, error: 'HTTP 429' },
      { prefix: `${PAPRIKA}/tickers`, error: 'HTTP 503' },
      { prefix: `${GECKO}/search/trending`, error: 'HTTP 500' },
      { prefix: `${GECKO}/coins/categories`, error: 'HTTP 500' },
    ]);
    const v = view(page, 'markets');
    await expect.poll(() => v.getByTestId('markets-error').textContent()).toBe("Couldn't load market data: HTTP 503");
    expect(await subtitle(page).textContent()).toBe('Top 250 coins by market cap · loading');
  });

  it('polls only while the view is open and the page shown, and shares the cached answers', async () => {
    const { page } = await openMarkets([{ prefix: `${GECKO}/coins/markets`, body: geckoCoins.slice(0, 10) }, ...rest]);
    await page.clock.install();
    const marketFetches = async () =>
      (await invocations(page)).filter((i) => i.cmd === 'http_fetch' && String(i.args.url).startsWith(`${GECKO}/coins/markets`)).length;
    await expect.poll(() => rows(page).count()).toBe(10);
    // Reopened within the cache lifetime: the answer is reused.
    await sidebarItem(page, 'movers').click();
    await sidebarItem(page, 'markets').click();
    await expect.poll(() => rows(page).count()).toBe(10);
    expect(await marketFetches()).toBe(1);
    await page.clock.runFor(181_000);
    await expect.poll(marketFetches).toBe(2);
    // Hidden: no reload however long it stays so.
    const setHidden = (hidden: boolean) =>
      page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await page.clock.runFor(400_000);
    expect(await marketFetches()).toBe(2);
    await setHidden(false);
    await expect.poll(marketFetches).toBe(3);
    // Closed: no reload either.
    await sidebarItem(page, 'movers').click();
    await page.clock.runFor(400_000);
    expect(await marketFetches()).toBe(3);
  });

  it('draws 250 CoinGecko coins with sparklines and rests between reloads', async () => {
    const { page, context } = await open({
      // Two candles end the history retries, whose answers would otherwise run in the background.
      shell: { get_candle_history: [{ time: 1, open: 1, high: 1, low: 1, close: 1 }, { time: 2, open: 1, high: 1, low: 1, close: 1 }] },
      fetches: [{ prefix: `${GECKO}/coins/markets`, body: geckoCoins }, ...rest],
    });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    // From the click to the first 100 rows drawn with their sparklines, then all 250.
    const drawn = await page.evaluate(async () => {
      const button = document.querySelector<HTMLButtonElement>('nav.sidebar button.item[data-view="markets"]')!;
      const t0 = performance.now();
      button.click();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const lines = () => document.querySelectorAll('section[data-view="markets"] tbody tr polyline').length;
      while (!document.querySelector('section[data-view="markets"]')) await frame();
      const mounted = performance.now() - t0;
      while (lines() < 100) await frame();
      const first = performance.now() - t0;
      for (const left of [150, 50]) {
        const more = document.querySelector<HTMLButtonElement>('[data-testid="show-more"]')!;
        if (!more.textContent?.includes(`(${left} left)`)) throw new Error(more.textContent ?? 'no button');
        more.click();
        while (lines() < 250 - left + 100 && lines() < 250) await frame();
      }
      return { mounted, first, all: performance.now() - t0 };
    });
    expect(await subtitle(page).textContent()).toBe('Top 250 coins by market cap · CoinGecko');
    expect(await rows(page).count()).toBe(250);
    console.log(
      `markets: view mounted in ${drawn.mounted.toFixed(0)} ms, first 100 rows with sparklines drawn in ${drawn.first.toFixed(0)} ms, ` +
        `all 250 (two "Show more") in ${drawn.all.toFixed(0)} ms`,
    );

    // Left open: the only work is the 180 s reload timer, so 30 s cost next to nothing.
    const cost = await costWhileOpen(page, 'markets', COST_SECONDS * 1000, { viewMutations: true });
    const mutations = cost.viewMutations;
    console.log(
      `markets: ${COST_SECONDS} s open: main thread ${cost.TaskDuration} ms, script ${cost.ScriptDuration} ms, ` +
        `${cost.layouts} layouts, ${cost.styles} style recalcs, ${mutations} changes in the view`,
    );
    // The view changes nothing while no answer arrives. The layouts and style recalculations left are the
    // market-hours strip's once-a-second countdown, outside this view; the script time left is the page's
    // own timers (the signal-activity decay runs every 200 ms).
    expect(mutations).toBe(0);
    expect(cost.layouts).toBeLessThanOrEqual(COST_SECONDS + 1);
    expect(cost.styles).toBeLessThanOrEqual(COST_SECONDS + 1);
  }, 90_000);
});
