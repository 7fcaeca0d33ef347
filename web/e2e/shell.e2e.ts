// The built page with a fake desktop shell injected at document start: events reach the stores,
// commands go out on the bridge, errors reach the client error log, web links open outside.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, invocations, opened, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

// A journal that loads: a refused one would be one more report in the client error log.
const answers = { get_candle_history: [], log_client_error: null, notes_load: '[]' };

const errorLog = async (page: Page) =>
  (await invocations(page)).filter((i) => i.cmd === 'log_client_error').map((i) => String(i.args.message));

describe('inside the desktop shell', () => {
  it('starts the feeds on the back end at once and asks for the candle histories', async () => {
    const { page, blocked } = await open({ shell: answers });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const asked = (await invocations(page)).filter((i) => i.cmd === 'get_candle_history');
    expect(asked.length).toBeGreaterThanOrEqual(44);
    expect(new Set(asked.map((i) => i.args.interval))).toStrictEqual(new Set(['1h', '1d', '1M']));
    expect(blocked).toStrictEqual([]);
  });

  it('hands back-end events to the stores the views read, and shows outside text as text', async () => {
    const { page } = await open({ shell: answers });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const hostile = '<img src=x onerror="window.__owned=1">BTC pump';
    await emit(page, [
      ['price-composite', { symbol: 'BTC', price: 70000, byExchange: { okx: 70000 }, sourceCount: 1, quote: 'USDT' }],
      ['network-ping', { latencyMs: 42, ok: true, updatedAt: Date.now() }],
      ['signal', { id: 'a', source: 'bot', kind: 'bot-alert', message: 'first', ts: 1 }],
      ['signal', { id: 'b', source: 'bot', kind: 'bot-alert', message: hostile, ts: 2 }],
      ['price-tick', { symbol: 'BTC' }],
    ]);
    await expect.poll(() => page.getByTestId('price-BTC').textContent()).toBe('$70,000.00');
    expect(await page.getByTestId('ping-latency').textContent()).toBe('42ms');
    expect(await page.getByTestId('signal-count').textContent()).toBe('2');
    expect(await page.getByTestId('latest-signal').textContent()).toBe(hostile);
    expect(await page.locator('.content img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
  });

  it('sends uncaught errors and rejections to log_client_error as "{where}: {text}", once per 10 s', async () => {
    const { page } = await open({ shell: answers });
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) setTimeout(() => {
        throw new Error('kaboom');
      });
      void Promise.reject(new Error('nobody waited'));
    });
    await expect.poll(() => errorLog(page)).toHaveLength(2);
    const log = await errorLog(page);
    expect(log.find((m) => m.startsWith('window: '))).toMatch(/^window: Error: kaboom\n/);
    expect(log.find((m) => m.startsWith('promise: '))).toMatch(/^promise: Error: nobody waited\n/);
  });

  it('catches a view that throws in its error boundary, logs it, and keeps the rest of the page working', async () => {
    const { page } = await open({
      shell: answers,
      replaced: {
        path: /\/assets\/ChartView-[^/]+\.js$/,
        script: "export default function ChartView() { throw new Error('chart exploded'); }",
      },
    });
    await sidebarItem(page, 'chart').click();
    const panel = page.getByTestId('view-crashed');
    await panel.getByRole('heading', { name: 'Something went wrong in this tab' }).waitFor();
    expect(await panel.locator('.message').textContent()).toBe('chart exploded');
    await panel.getByText('The rest of the app is fine. The error was saved to client-errors.log').waitFor();
    await expect.poll(() => errorLog(page)).toContainEqual(expect.stringMatching(/^view:chart: Error: chart exploded/));

    await panel.getByRole('button', { name: 'Reload tab' }).click();
    await page.getByTestId('view-crashed').waitFor();
    await sidebarItem(page, 'news').click();
    await view(page, 'news').waitFor();
  });

  it('opens web links in the user browser through the shell and leaves other anchors alone', async () => {
    const { page, blocked } = await open({ shell: answers });
    await page.evaluate(() => {
      const links = document.createElement('div');
      links.innerHTML = '<a id="web" href="HTTPS://EXAMPLE.ORG/article"><span>read</span></a> <a id="hash" href="#top">top</a>';
      document.querySelector('.content')!.prepend(links);
    });
    await page.locator('#web span').click();
    await page.locator('#hash').click();
    await expect.poll(() => opened(page)).toStrictEqual(['HTTPS://EXAMPLE.ORG/article']);
    expect(new URL(page.url()).hash).toBe('#top');
    expect(blocked).toStrictEqual([]);
  });
});
