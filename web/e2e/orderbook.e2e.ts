// The order-book view and the boards: preview data, and fixed books through a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, invocations, readKeys, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const level = (price: number, qty: number, exchange: string, market = 'spot', wall = false) => ({ price, qty, exchange, market, wall });

// Kraken's bid sits above OKX's ask: the merged quotes cross.
const crossedBook = {
  symbol: 'BTC',
  bids: [level(90_005, 1, 'kraken'), level(89_990, 2, 'okx', 'perp'), level(89_950, 8, 'okx', 'perp', true)],
  asks: [level(90_000, 1, 'okx', 'perp'), level(90_012, 3, 'kraken')],
  bestBid: 90_005,
  bestAsk: 90_000,
  midPrice: 90_002.5,
  spread: -5,
  spreadPct: -0.0056,
  buyPressurePct: 70,
  sellPressurePct: 30,
  nearMidBandPct: 0.5,
  nearBuyPressurePct: 80,
  nearSellPressurePct: 20,
  perExchange: [
    { exchange: 'kraken', market: 'spot', bestBid: 90_005, bestAsk: 90_012 },
    { exchange: 'okx', market: 'perp', bestBid: 89_990, bestAsk: 90_000 },
  ],
  sources: ['kraken', 'okx'],
  spot: null,
  perp: null,
  excluded: [{ exchange: 'gemini', market: 'spot', reason: 'stale' }],
  quote: 'USDT',
  usdtPerUsd: 1.0002,
};

// Levels ten apart around 90,000, each its own band of the ladder; the asks hold the largest size and
// the deepest total, so a bid that changes moves no bar's scale.
const steadyBook = {
  ...crossedBook,
  bids: [2, 1, 1, 1.5, 1, 1, 1, 1].map((q, i) => level(89_990 - 10 * i, q, 'okx')),
  asks: [10, 1, 1, 1, 1, 1, 1, 1].map((q, i) => level(90_010 + 10 * i, q, 'kraken')),
  bestBid: 89_990,
  bestAsk: 90_010,
  midPrice: 90_000,
  spread: 20,
  spreadPct: 0.022,
  excluded: [],
};
const withBid = (i: number, qty: number) => ({ ...steadyBook, bids: steadyBook.bids.map((l, k) => (k === i ? { ...l, qty } : l)) });

/**
 * Records, from now on, which rows (by `key`) of the elements under `root` matching `row` change
 * (other changes as "other"), and counts the page's number formatting: a book read again formats
 * its figures again even where the DOM ends up the same.
 */
function watchRows(page: Page, root: string, row: string, key: 'index' | 'price') {
  return page.evaluate(
    ({ root, row, key }) => {
      const w = window as unknown as { __touched: string[]; __formats: number };
      w.__touched = [];
      w.__formats = 0;
      const proto = Number.prototype as unknown as Record<string, (...a: unknown[]) => string>;
      for (const name of ['toFixed', 'toLocaleString', 'toPrecision']) {
        const original = proto[name];
        proto[name] = function (this: number, ...a: unknown[]) {
          w.__formats++;
          return original.apply(this, a);
        };
      }
      const format = Object.getOwnPropertyDescriptor(Intl.NumberFormat.prototype, 'format')!;
      Object.defineProperty(Intl.NumberFormat.prototype, 'format', {
        get(this: Intl.NumberFormat) {
          const f = format.get!.call(this) as (v: number) => string;
          return (v: number) => (w.__formats++, f(v));
        },
      });
      const base = document.querySelector(root)!;
      new MutationObserver((list) => {
        for (const m of list) {
          const el = m.target.nodeType === Node.ELEMENT_NODE ? (m.target as Element) : m.target.parentElement;
          const r = el?.closest(row);
          const name = !r ? 'other' : key === 'price' ? (r as HTMLElement).dataset.price! : String([...base.querySelectorAll(row)].indexOf(r));
          if (!w.__touched.includes(name)) w.__touched.push(name);
        }
      }).observe(base, { subtree: true, childList: true, attributes: true, characterData: true });
    },
    { root, row, key },
  );
}
const touched = (page: Page) => page.evaluate(() => (window as unknown as { __touched: string[] }).__touched);
const formats = (page: Page) => page.evaluate(() => (window as unknown as { __formats: number }).__formats);
/** Two frames later: a book lands once a frame, its views draw in the next. */
const frames = (page: Page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 50)))));

describe('order book', () => {
  it('sets an alert above an ask band from a click on the preview page', async () => {
    const { page, pageErrors } = await open();
    const asked: string[] = [];
    page.on('console', (m) => {
      if (m.text().includes('addAlert')) asked.push(m.text());
    });
    await sidebarItem(page, 'orderbook').click();
    const v = view(page, 'orderbook');
    const best = v.getByTestId('ask-band').last();
    await best.waitFor();
    await best.click();
    const toast = v.getByTestId('book-toast');
    expect(await toast.textContent()).toMatch(/^Alert set — BTC crosses above [\d,]+(\.\d+)?$/);
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toMatch(/BTC \d+(\.\d+)? above$/);
    await v.getByTestId('bid-band').first().click();
    await toast.getByText(/crosses below/).waitFor();
    // The bias card, depth chart and pressure bars all draw from the sample book.
    for (const id of ['bias-card', 'depth-chart', 'pressure']) expect(await v.getByTestId(id).count()).toBe(1);
    expect(pageErrors).toStrictEqual([]);
  });

  it('draws a fixed book: crossed venues, exclusions, the bias, and a filter that falls back', async () => {
    const { page } = await open({ shell: { get_candle_history: [], add_alert: [] } });
    // Events sent before the page's feeds subscribe are dropped, as in the shell.
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await sidebarItem(page, 'orderbook').click();
    const v = view(page, 'orderbook');
    await v.getByText('Waiting on order book data…').waitFor();
    await emit(page, [
      ['orderbook-aggregate', crossedBook],
      ['cvd', { symbol: 'BTC', exchange: 'okx', cvd: 1234.5 }],
      ['orderbook-aggregate', { ...crossedBook, symbol: 'ETH', midPrice: 1 }],
    ]);

    await expect.poll(() => v.getByTestId('ladder-meta').textContent()).toBe('venues crossed by 5');
    expect(await v.getByTestId('ladder-group').locator('button').allTextContents()).toStrictEqual(['Auto', '1', '5', '10', '50', '100', '500']);
    expect(await v.getByTestId('bias-card').locator('strong').textContent()).toBe('Strong long-leaning bias');
    expect(await v.getByTestId('cvd-meter').locator('.cval').textContent()).toBe('+1,235 BTC');
    expect(await v.getByTestId('excluded').locator('li').textContent()).toBe('gemini spot no update in 15s');
    expect(await v.getByTestId('book-sources').textContent()).toBe(
      'aggregated from kraken, okx · USD venues converted to USDT at 1.0002',
    );

    await v.getByTestId('ladder-venue').selectOption('kraken|spot');
    await expect.poll(() => v.getByTestId('ladder-meta').textContent()).toMatch(/^spread 7 · 0\.008%$/);
    // Kraken leaves the book: the filter goes back to all venues.
    await emit(page, [['orderbook-aggregate', { ...crossedBook, bids: crossedBook.bids.slice(1), asks: crossedBook.asks.slice(0, 1) }]]);
    await expect.poll(() => v.getByTestId('ladder-venue').inputValue()).toBe('all');

    await v.getByTestId('ask-band').last().click();
    await v.getByTestId('book-toast').getByText('Alert set — BTC crosses above 90,000').waitFor();
    const add = (await invocations(page)).find((c) => c.cmd === 'add_alert')!;
    expect(add.args).toStrictEqual({ symbol: 'BTC', targetPrice: 90_000, direction: 'above' });

    await v.getByRole('button', { name: 'Spot', exact: true }).click();
    await v.getByText('No spot venue connected for this symbol yet…').waitFor();
  });

  it('keeps the rows setting and the chosen boards across a reload', async () => {
    const { page } = await open();
    await sidebarItem(page, 'orderbook').click();
    await view(page, 'orderbook').getByTestId('ladder-rows').selectOption('25');
    expect(await page.evaluate(() => localStorage.getItem('vorlan.ladderRows.v1'))).toBe('25');

    await sidebarItem(page, 'boards').click();
    const v = view(page, 'boards');
    await expect.poll(() => v.getByTestId('board').count()).toBe(12);
    await v.locator('button[data-symbol=ETH]').click();
    await v.locator('button[data-symbol=BTC]').click();
    expect(await page.evaluate(() => localStorage.getItem('vorlan-boards-shown-v1'))).toBe(
      JSON.stringify(['SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC']),
    );

    await page.reload();
    await sidebarItem(page, 'boards').click();
    await expect.poll(() => view(page, 'boards').getByTestId('board').count()).toBe(10);
    expect(await view(page, 'boards').locator('button[data-symbol=BTC]').getAttribute('aria-pressed')).toBe('false');
    await sidebarItem(page, 'orderbook').click();
    expect(await view(page, 'orderbook').getByTestId('ladder-rows').inputValue()).toBe('25');

    await sidebarItem(page, 'boards').click();
    await view(page, 'boards').getByRole('button', { name: 'show all' }).click();
    await expect.poll(() => view(page, 'boards').getByTestId('board').count()).toBe(12);
  });

  it('reads the books of the boards in sight only, and a board scrolled to gets its book', async () => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [] }, viewport: { width: 1024, height: 700 } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await sidebarItem(page, 'boards').click();
    const v = view(page, 'boards');
    await expect.poll(() => v.getByTestId('board').count()).toBe(12);
    // Every board is read as the view opens; each gets its book and its full height.
    const all = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
    await emit(page, all.map((symbol) => ['orderbook-aggregate', { ...steadyBook, symbol }]));
    // Then the boards below the fold are read no more, and drop their books.
    await expect.poll(async () => (await readKeys(page, 'orderbook-aggregate')).includes('ZEC')).toBe(false);
    const inSight = () =>
      v.getByTestId('board').evaluateAll((boards) => {
        const box = document.querySelector('.content')!.getBoundingClientRect();
        return boards
          .filter((b) => {
            const r = b.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          })
          .map((b) => (b as HTMLElement).dataset.symbol!);
      });
    const read = await readKeys(page, 'orderbook-aggregate');
    expect(read).toContain('BTC');
    for (const s of await inSight()) expect(read).toContain(s);
    const zec = v.locator('[data-testid=board][data-symbol=ZEC]');
    await zec.getByText('Waiting on data…').waitFor();
    // Without its book it keeps its height, so nothing moves into sight and out again.
    const height = (s: string) => v.locator(`[data-testid=board][data-symbol=${s}]`).evaluate((el) => (el as HTMLElement).offsetHeight);
    expect(await height('ZEC')).toBe(await height('BTC'));
    expect(await readKeys(page, 'orderbook-aggregate')).toStrictEqual(read);

    await page.locator('.content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(() => readKeys(page, 'orderbook-aggregate')).toContain('ZEC');
    await expect.poll(async () => (await readKeys(page, 'orderbook-aggregate')).includes('BTC')).toBe(false);
    await emit(page, [['orderbook-aggregate', { ...steadyBook, symbol: 'ZEC' }]]);
    await expect.poll(() => zec.getByTestId('board-spread').locator('.bid').textContent()).toBe('89,990.00');
    expect(pageErrors).toStrictEqual([]);
  });

  it.each([
    // A board's rows, asks (six) above bids: the fourth bid is row 9.
    { view: 'boards', root: '[data-testid=board][data-symbol=BTC]', row: '.lvl', key: 'index' as const, change: withBid(3, 1.7), rows: ['9'] },
    // The ladder's deepest bid band: its size and running total only.
    { view: 'orderbook', root: '[data-testid=ladder]', row: '.band', key: 'price' as const, change: withBid(7, 1.2), rows: ['89920'] },
  ])('in $view reads a book sent again unchanged not again, and redraws only the changed $row row', async ({ view: id, root, row, key, change, rows }) => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await sidebarItem(page, id).click();
    // The shell sends a coin's books once a view reads them.
    await expect.poll(() => readKeys(page, 'orderbook-aggregate')).toContain('BTC');
    const eth = { ...steadyBook, symbol: 'ETH' };
    await emit(page, [['orderbook-aggregate', steadyBook], ['orderbook-aggregate', eth]]);
    await view(page, id).locator(`${root} ${row}`).first().waitFor();
    await frames(page);
    await watchRows(page, root, row, key);
    // The same content again, new objects as every delivery is.
    await emit(page, [['orderbook-aggregate', structuredClone(steadyBook)], ['orderbook-aggregate', structuredClone(eth)]]);
    await frames(page);
    expect(await touched(page)).toStrictEqual([]);
    expect(await formats(page)).toBe(0);
    await emit(page, [['orderbook-aggregate', change]]);
    await expect.poll(async () => (await touched(page)).filter((r) => r !== 'other')).toStrictEqual(rows);
    await frames(page);
    expect((await touched(page)).filter((r) => r !== 'other')).toStrictEqual(rows);
    expect(pageErrors).toStrictEqual([]);
  });
});
