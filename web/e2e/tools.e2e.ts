// The futures calculator and the scanner: preview data, and candles through a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { browserSuite, invocations, sidebarItem, view, type ShellRoute } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const text = async (l: Locator) => ((await l.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const bootDone = (page: Page) => page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });

/** Hourly candles of a rising zigzag, as `fetch_candles` answers them. */
function candles(n: number) {
  const start = Math.floor(Date.now() / 3_600_000) * 3600 - n * 3600;
  const f = (i: number) => 100 + i * 0.4 + 3 * Math.sin((i * 2 * Math.PI) / 12);
  return Array.from({ length: n }, (_, i) => {
    const open = f(i);
    const close = f(i + 1);
    return { time: start + i * 3600, open, high: Math.max(open, close) + 0.2, low: Math.min(open, close) - 0.2, close, volume: close >= open ? 2 : 1 };
  });
}

describe('futures calculator', () => {
  it('prices a position, clamps an impossible liquidation at the entry, and tracks the live price', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'futurescalc').click();
    const v = view(page, 'futurescalc');
    await v.getByText('Enter an entry price (or pull the live one) to see position size and liquidation estimate.').waitFor();
    await v.getByTestId('calc-entry').fill('100000');
    expect(await text(v.getByTestId('calc-size'))).toBe('0.100000 BTC');
    expect(await text(v.getByTestId('calc-liq'))).toBe('90,500.00');
    expect(await text(v.getByTestId('calc-liq-dist'))).toBe('9.50% from entry');
    expect(await text(v.getByTestId('calc-pnl-liq'))).toBe('$-950.00');
    await v.getByTestId('calc-tp').fill('110000');
    expect(await text(v.getByTestId('calc-pnl-tp'))).toBe('+$1,000.00');
    await v.getByText('+100.00% ROI').waitFor();

    await v.getByTestId('calc-leverage').fill('125');
    await v.getByTestId('calc-mm').fill('1');
    expect(await text(v.getByTestId('calc-liq'))).toBe('100,000.00');
    expect(await text(v.getByTestId('calc-liq-dist'))).toBe('0.00% from entry');

    // The preview's prices move: the live entry and the tracking block follow them.
    await v.getByTestId('calc-leverage').fill('');
    await v.getByRole('button', { name: 'Use live' }).click({ timeout: 15_000 });
    const live = v.getByTestId('calc-live');
    await live.waitFor();
    expect(Number(await v.getByTestId('calc-entry').inputValue())).toBeGreaterThan(1000);
    // At 1× the liquidation is entry × 1 %: far away, so safe.
    expect(await live.getAttribute('data-proximity')).toBe('safe');
    expect(await text(live)).toMatch(/^live tracking Current price [\d,.]+ Unrealized P&L [+$-][$\d,.-]+ \([+-]?\d+\.\d{2}%\) Distance to liquidation \d+\.\d{2}%$/);
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('scanner', () => {
  it('scans the core coins on opening, then all 61, filters, and a row opens the chart', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'scanner').click();
    const v = view(page, 'scanner');
    await expect.poll(() => text(v.getByTestId('scan-count'))).toMatch(/^11 coins · scanned \d/);
    expect(await v.getByTestId('scan-button').textContent()).toBe('↻ Scan');
    const scores = (await v.getByTestId('score').allTextContents()).map(Number);
    expect(scores.map(Math.abs)).toStrictEqual([...scores.map(Math.abs)].sort((a, b) => b - a));

    await v.getByRole('button', { name: 'All 61' }).click();
    await v.getByRole('button', { name: '15m' }).click();
    await v.getByTestId('scan-button').click();
    await expect.poll(() => text(v.getByTestId('scan-count')), { timeout: 60_000 }).toMatch(/^61 coins · scanned/);

    await v.getByRole('button', { name: 'Strong bull' }).click();
    for (const s of (await v.getByTestId('score').allTextContents()).map(Number)) expect(s).toBeGreaterThanOrEqual(3);
    await v.getByRole('button', { name: 'All', exact: true }).click();
    const first = v.locator('tbody tr[data-symbol]').nth(2);
    const symbol = await first.getAttribute('data-symbol');
    await first.click();
    const chart = view(page, 'chart');
    await chart.waitFor();
    expect(await chart.getByTestId('intervals').locator('button.on').textContent()).toBe('15m');
    expect(symbol).not.toBeNull();
    expect(pageErrors).toStrictEqual([]);
  });

  it('fetches OKX perp candles in the shell, lists a short series under no data, and opens the chart at the scan interval', async () => {
    const routes: ShellRoute[] = [
      { cmd: 'fetch_candles', when: { symbol: 'ZEC' }, value: candles(30) },
      { cmd: 'fetch_candles', when: { symbol: 'TRX' }, ok: false, value: 'rate limited' },
      { cmd: 'fetch_candles', value: candles(300) },
    ];
    const { page } = await open({ shell: { get_candle_history: [] }, routes });
    await bootDone(page);
    // Every text the scan button shows, to see the progress go by.
    await page.evaluate(() => {
      const w = window as unknown as { __seen: string[] };
      w.__seen = [];
      new MutationObserver(() => {
        const b = document.querySelector('[data-testid=scan-button]');
        if (b?.textContent && w.__seen.at(-1) !== b.textContent) w.__seen.push(b.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await sidebarItem(page, 'scanner').click();
    const v = view(page, 'scanner');
    await expect.poll(() => text(v.getByTestId('scan-count'))).toMatch(/^9 coins · scanned .+ · no data: (ZEC, TRX|TRX, ZEC)$/);
    const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
    expect(seen.some((t) => /^Scanning \d+\/11…$/.test(t))).toBe(true);
    expect(seen.at(-1)).toBe('↻ Scan');

    await v.getByRole('button', { name: '4h' }).click();
    await v.getByTestId('scan-button').click();
    await expect.poll(async () => (await invocations(page)).filter((c) => c.cmd === 'fetch_candles' && c.args.interval === '4h').length).toBe(11);
    await expect.poll(() => text(v.getByTestId('scan-count'))).toMatch(/^9 coins · scanned/);
    const asked = (await invocations(page)).filter((c) => c.cmd === 'fetch_candles' && c.args.interval === '4h');
    expect(asked.map((c) => c.args.symbol)).toStrictEqual(['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC']);
    expect(asked[0].args).toStrictEqual({ symbol: 'BTC', interval: '4h', limit: 300, market: 'perp' });

    await v.locator('tr[data-symbol=SOL]').click();
    const chart = view(page, 'chart');
    await chart.waitFor();
    expect(await chart.getByTestId('intervals').locator('button.on').textContent()).toBe('4h');
    await expect.poll(async () => (await invocations(page)).some((c) => c.cmd === 'fetch_candles' && c.args.symbol === 'SOL' && c.args.interval === '4h' && c.args.limit !== 300)).toBe(true);
  });

  it('keeps the main thread free while scanning all 61 coins in the shell', async () => {
    const { page } = await open({ shell: { get_candle_history: [], fetch_candles: candles(300) } });
    await bootDone(page);
    await sidebarItem(page, 'scanner').click();
    const v = view(page, 'scanner');
    await expect.poll(() => text(v.getByTestId('scan-count'))).toMatch(/^11 coins · scanned/);
    await page.evaluate(() => {
      const w = window as unknown as { __long: number[] };
      w.__long = [];
      new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: 'longtask' });
    });
    await v.getByRole('button', { name: 'All 61' }).click();
    const started = Date.now();
    await v.getByTestId('scan-button').click();
    await expect.poll(() => text(v.getByTestId('scan-count')), { timeout: 60_000 }).toMatch(/^61 coins · scanned/);
    const took = Date.now() - started;
    const long = await page.evaluate(() => (window as unknown as { __long: number[] }).__long);
    console.log(`scanner: 61 coins in ${took} ms; long tasks (ms): ${JSON.stringify(long.map(Math.round))}`);
    // Each coin is read, scored and drawn in tasks of its own (about 2 ms of script a coin). On a
    // machine shared with other builds a few tasks still run over 50 ms; the bounds catch a scan
    // that stops yielding, not that noise.
    expect(long.length).toBeLessThanOrEqual(8);
    expect(Math.max(0, ...long)).toBeLessThan(500);
  });
});
