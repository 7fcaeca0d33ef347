// The order-flow view: the footprint draws on preview data, follows a symbol switch and a
// resize, keeps its switches; in the shell it asks for the history and takes live bars and
// venue changes. The last test prints the redraw time of 120 bars of 300 rows each.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, invocations, sidebarItem } from './harness';
import { inkedShare as inkedChart, openView } from './chartViews';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const inkedShare = (page: Page) => inkedChart(page, 'of-chart-host');

const frames = (page: Page) => page.getByTestId('of-chart-host').getAttribute('data-frames').then(Number);
const widest = (page: Page) =>
  page.evaluate(() => Math.max(...[...document.querySelectorAll('[data-testid="of-chart-host"] canvas')].map((c) => c.getBoundingClientRect().width)));

const VENUES = ['OKX perp', 'OKX spot', 'Bybit', 'Binance futures', 'Hyperliquid', 'Coinbase'].map((name, i) => ({
  name,
  perp: [0, 2, 3, 4].includes(i),
  connected: i < 2,
  error: i < 2 ? '' : 'connecting…',
  trades: i < 2 ? 1200 : 0,
  lastTs: 0,
}));

/** Minute bars ending at the current minute, each with `rows` rows of `step` around 90,000. */
function minuteBars(count: number, rows: number, step: number) {
  const now = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: count }, (_, i) => {
    const lo = 90_000 - Math.floor(rows / 2) * step + (i % 7) * step;
    const cells = Array.from({ length: rows }, (_, k) => [lo + k * step, 1 + ((k * 7 + i) % 13), 1 + ((k * 5 + i) % 11)]);
    const buy = cells.reduce((a, c) => a + c[1], 0);
    const sell = cells.reduce((a, c) => a + c[2], 0);
    const o = lo + (rows / 2 - 3) * step;
    const c = lo + (rows / 2 + (i % 2 ? 4 : -4)) * step;
    return {
      t: now - (count - 1 - i) * 60,
      o,
      h: lo + (rows - 1) * step,
      l: lo,
      c,
      buy,
      sell,
      perpBuy: buy * 0.7,
      perpSell: sell * 0.7,
      spotBuy: buy * 0.3,
      spotSell: sell * 0.3,
      maxD: Math.max(0, buy - sell),
      minD: Math.min(0, buy - sell),
      n: 400,
      rows: cells,
      big: i % 3 ? [] : [{ ts: (now - (count - 1 - i) * 60) * 1000, px: o, usd: 600_000, side: 1, v: 2 }],
    };
  });
}

describe('order-flow view', () => {
  it('draws the footprint on preview data, follows a symbol switch and a resize, and keeps its switches', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'orderflow').click();
    const v = page.getByTestId('orderflow-view');
    await expect.poll(() => inkedShare(page), { timeout: 20_000, interval: 50 }).toBeGreaterThan(0.05);
    await expect.poll(() => frames(page)).toBeGreaterThan(0);
    expect(await v.getByTestId('of-rows').locator('option').first().textContent()).toBe('auto (10)');
    await expect.poll(() => v.getByTestId('of-legend').textContent()).toMatch(/Footprint recorded since .* · older candles: OKX taker delta only \(faded\) · 5\/6 feeds live/);
    expect(await v.getByTestId('of-venues').locator('.venue', { hasText: 'Binance futures' }).getAttribute('title')).toBe('Binance futures: demo: blocked region');
    expect(await v.getByTestId('of-side').textContent()).toMatch(/Live candle.*Volume.*BTC · [\d,]+ trades.*POC · VA/s);
    await expect.poll(() => v.getByTestId('of-read').textContent()).toMatch(/\./);

    // Hovering a candle shows that candle.
    const box = (await v.getByTestId('of-chart-host').boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
    await expect.poll(() => v.getByTestId('of-side').locator('h3').textContent()).toMatch(/^Candle \d\d:\d\d$/);
    await page.mouse.move(box.x - 40, box.y - 40);

    await v.getByTestId('of-symbols').getByRole('button', { name: 'ETH' }).click();
    await expect.poll(() => v.getByTestId('of-side').textContent(), { timeout: 20_000 }).toContain(' ETH · ');
    expect(await v.getByTestId('of-rows').locator('option').first().textContent()).toBe('auto (0.5)');
    expect(await v.getByTestId('of-rows').locator('option').allTextContents()).toStrictEqual(['auto (0.5)', '0.5', '1', '2.5', '5', '10']);

    const before = await widest(page);
    const drawn = await frames(page);
    await page.setViewportSize({ width: 1100, height: 820 });
    await expect.poll(() => widest(page)).toBeLessThan(before);
    await expect.poll(() => frames(page)).toBeGreaterThan(drawn);
    expect(await inkedShare(page)).toBeGreaterThan(0.05);

    // Dragging the separator under the price pane up makes that pane shorter.
    const priceHeight = () =>
      page.evaluate(() => Math.max(...[...document.querySelectorAll('[data-testid="of-chart-host"] canvas')].map((c) => c.getBoundingClientRect().height)));
    const tall = await priceHeight();
    const handle = await page.evaluate(() => {
      const el = [...document.querySelectorAll<HTMLElement>('[data-testid="of-chart-host"] div')].find((d) => d.style.cursor === 'row-resize' && d.style.position === 'absolute');
      const r = el?.getBoundingClientRect();
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    });
    expect(handle).not.toBeNull();
    await page.mouse.move(handle!.x, handle!.y);
    await page.mouse.down();
    await page.mouse.move(handle!.x, handle!.y - 80, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => priceHeight()).toBeLessThan(tall - 40);

    await v.locator('[data-key="profile"]').click();
    await v.getByTestId('of-mode').getByRole('button', { name: 'Candles' }).click();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vorlan.orderflow.opts') ?? '{}'))).toMatchObject({ profile: false, mode: 'candles', zones: true });
    await page.reload();
    await sidebarItem(page, 'orderflow').click();
    const again = page.getByTestId('orderflow-view');
    await again.locator('[data-key="profile"]').waitFor();
    expect(await again.locator('[data-key="profile"]').getAttribute('class')).not.toContain('on');
    expect(await again.locator('[data-key="zones"]').getAttribute('class')).toContain('on');
    expect(await again.getByTestId('of-mode').locator('button.on').textContent()).toBe('Candles');
    expect(pageErrors).toEqual([]);
  }, 120_000);

  it("falls back to the new symbol's auto rows when it does not offer the chosen row", async () => {
    const { view: v, pageErrors } = await openView(open, 'orderflow');
    const rows = v.getByTestId('of-rows');
    await expect.poll(() => rows.locator('option').first().textContent(), { timeout: 20_000 }).toBe('auto (10)');
    await rows.selectOption('100');
    await expect.poll(() => v.getByTestId('of-side').textContent(), { timeout: 20_000 }).toMatch(/· \d+ rows/);
    await v.getByTestId('of-symbols').getByRole('button', { name: 'SOL' }).click();
    await expect.poll(() => rows.locator('option').first().textContent(), { timeout: 20_000 }).toBe('auto (0.05)');
    expect(await rows.inputValue()).toBe('auto');
    await expect.poll(() => v.getByTestId('of-side').textContent(), { timeout: 20_000 }).toContain(' SOL · ');
    // SOL's candles span many 0.05 rows; with BTC's 100 every trade fell into one. The side reads the
    // live candle, which can hold a single trade at first.
    const rowCount = async () => Number(((await v.getByTestId('of-side').textContent()) ?? '').match(/· (\d+) rows/)?.[1]);
    await expect.poll(rowCount, { timeout: 20_000 }).toBeGreaterThan(1);
    expect(pageErrors).toEqual([]);
  }, 120_000);

  it('in the shell asks for the history, takes live bars and venue changes', async () => {
    const history = minuteBars(30, 40, 10);
    const { page, pageErrors } = await open({
      shell: { get_candle_history: [], orderflow_history: history, orderflow_status: { symbols: ['BTC', 'ETH', 'SOL'], ticks: [1, 0.1, 0.01], venues: VENUES } },
    });
    await sidebarItem(page, 'orderflow').click();
    const v = page.getByTestId('orderflow-view');
    await expect.poll(() => v.getByTestId('of-legend').textContent(), { timeout: 20_000 }).toContain('2/6 feeds live');
    const calls = await invocations(page);
    expect(calls.find((c) => c.cmd === 'orderflow_history')?.args).toStrictEqual({ symbol: 'BTC', minutes: 1440, row: 10 });
    expect(calls.find((c) => c.cmd === 'orderflow_taker_history')?.args).toStrictEqual({ symbol: 'BTC', period: '5m' });
    expect(calls.filter((c) => c.cmd === 'fetch_candles').map((c) => c.args)).toContainEqual({ symbol: 'BTC', interval: '5m', limit: 300, market: 'perp' });
    await expect.poll(() => inkedShare(page), { timeout: 20_000 }).toBeGreaterThan(0.02);

    const last = history.at(-1)!;
    const volumeText = () => v.getByTestId('of-side').locator('dd').nth(1).textContent();
    const shown = await volumeText();
    // The listeners are asked for after the first load; the same bar again only replaces itself.
    const live = () =>
      emit(page, [
        ['orderflow-live', { symbol: 'ETH', bars: [{ ...last, c: 3100 }] }],
        ['orderflow-live', { symbol: 'BTC', bars: [{ ...last, n: 999, buy: last.buy + 500, rows: [...last.rows, [last.h + 10, 500, 0]] }] }],
        ['orderflow-venues', VENUES.map((x) => ({ ...x, connected: true, error: '' }))],
      ]);
    await expect.poll(async () => (await live(), volumeText())).not.toBe(shown);
    expect(await volumeText()).toMatch(/BTC/);
    await expect.poll(() => v.getByTestId('of-legend').textContent()).toContain('6/6 feeds live');
    expect(pageErrors).toEqual([]);
  }, 120_000);

  it('times one redraw of 120 bars of 300 rows each', async () => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [], orderflow_history: minuteBars(120, 300, 5), orderflow_status: null } });
    // Candles mode opens on the last 120 bars; the footprint then draws in that range.
    await page.evaluate(() => localStorage.setItem('vorlan.orderflow.opts', JSON.stringify({ mode: 'candles' })));
    await page.reload();
    await sidebarItem(page, 'orderflow').click();
    const v = page.getByTestId('orderflow-view');
    await v.getByTestId('of-intervals').getByRole('button', { name: '1m', exact: true }).click();
    await expect.poll(() => v.getByTestId('of-rows').locator('option').first().textContent(), { timeout: 20_000 }).toBe('auto (5)');
    await expect.poll(() => v.getByTestId('of-side').textContent(), { timeout: 20_000 }).toContain('299 rows');
    await v.getByTestId('of-mode').getByRole('button', { name: 'Footprint' }).click();
    await expect.poll(() => inkedShare(page), { timeout: 20_000 }).toBeGreaterThan(0.1);
    const result = await page.evaluate(async () => {
      const host = document.querySelector<HTMLElement>('[data-testid="of-chart-host"]')!;
      const chip = document.querySelector<HTMLButtonElement>('[data-key="imb"]')!;
      // The end of the next frame: a task queued from its animation callback runs after its paint.
      const frameEnd = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
      const idle: number[] = [];
      const sync: number[] = [];
      const wall: number[] = [];
      const draw: number[] = [];
      const below: number[] = [];
      for (let i = 0; i < 12; i++) {
        let t = performance.now();
        await frameEnd();
        idle.push(performance.now() - t);
        t = performance.now();
        chip.click();
        await Promise.resolve();
        sync.push(performance.now() - t);
        await frameEnd();
        wall.push(performance.now() - t);
        draw.push(Number(host.dataset.drawMs));
        below.push(Number(host.dataset.belowMs));
      }
      const sorted = (xs: number[]) => xs.sort((a, b) => a - b);
      return { idle: sorted(idle), sync: sorted(sync), wall: sorted(wall), draw: sorted(draw), below: sorted(below) };
    });
    const med = (xs: number[]) => xs[Math.floor(xs.length / 2)].toFixed(1);
    const max = (xs: number[]) => xs[xs.length - 1].toFixed(1);
    console.log(
      `orderflow redraw, 120 bars x 300 rows (12 redraws): footprint primitive draw median ${med(result.draw)} ms (max ${max(result.draw)}; zones and cells ${med(result.below)}); ` +
        `option click handler ${med(result.sync)} ms; click to end of the next frame median ${med(result.wall)} ms (max ${max(result.wall)}), ` +
        `an idle frame ${med(result.idle)} ms`,
    );
    expect(result.draw.every((ms) => ms > 0)).toBe(true);
    expect(pageErrors).toEqual([]);
  }, 120_000);
});
