// The timeframe, RSI, volume, week and month panels and the on-chain and flow panels: preview data,
// a fixed clock, and fixed payloads through a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const feedsRunning = (page: Page) =>
  page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });

async function show(page: Page, id: string) {
  await sidebarItem(page, id).click();
  const v = view(page, id);
  await v.waitFor();
  return v;
}

const rowTexts = (page: Page, id: string, symbol: string) =>
  view(page, id).locator(`tr[data-symbol="${symbol}"] td, .row[data-symbol="${symbol}"] > *`).allTextContents();

describe('panels on preview data', () => {
  it('each of the ten views fills from the sample feeds', async () => {
    const { page, pageErrors } = await open();
    const filled = (loc: ReturnType<typeof view>, selector: string) => expect.poll(() => loc.locator(selector).count(), { timeout: 20_000 });

    let v = await show(page, 'timeframes');
    expect(await v.locator('.row[data-symbol]').count()).toBe(11);
    await filled(v, '.cell:not(.pending)').toBeGreaterThan(0);
    expect(await v.locator('.news-ticker').getAttribute('data-count')).toBe('5');
    expect(await v.locator('.demo-tag').textContent()).toBe('demo');

    v = await show(page, 'rsi');
    expect(await v.getByRole('heading', { level: 2 }).textContent()).toContain('RSI (14)');
    expect(await v.locator('.row[data-symbol]').count()).toBe(11);
    await filled(v, '.cell:not(.pending)').toBeGreaterThan(0);
    expect(await v.locator('.news-ticker').count()).toBe(1);

    v = await show(page, 'volume');
    expect(await v.locator('tbody tr').count()).toBe(12);
    await expect.poll(() => v.locator('tr[data-symbol="XMR"] td.ratio').textContent()).toMatch(/^\d+\.\dx/);
    expect(await v.locator('tr[data-symbol="XMR"] .bar').count()).toBeGreaterThan(0);

    v = await show(page, 'thisweek');
    expect(await v.locator('thead th').allTextContents()).toStrictEqual(['Symbol', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun', 'Week so far']);
    expect(await v.locator('tbody tr').count()).toBe(11);
    await expect.poll(() => v.locator('tr[data-symbol="BTC"] td.week').textContent()).toMatch(/^[+-]?\d+\.\d\d%$/);
    expect(await v.getByTestId('week-prices').locator('.price').count()).toBe(11);

    v = await show(page, 'monthly');
    expect(await v.getByTestId('month-cards').locator('.card').count()).toBe(11);
    expect(await v.locator('thead th').count()).toBe(13);
    // Thirteen sample months: every one of the twelve columns has a figure.
    expect(await v.locator('tr[data-symbol="ETH"] td.cell.pending').count()).toBe(0);

    v = await show(page, 'etfflows');
    await expect.poll(() => v.getByTestId('etf-block').evaluateAll((els) => els.map((e) => e.getAttribute('data-asset')))).toStrictEqual(['BTC', 'ETH']);
    expect(await v.getByTestId('etf-block').first().locator('.bar').count()).toBe(10);
    expect(await v.getByTestId('etf-block').first().getByText('Over last 10 days').count()).toBe(1);

    v = await show(page, 'btcflow');
    await expect.poll(() => v.getByTestId('flow-balance').textContent(), { timeout: 10_000 }).toMatch(/^[\d,.]+ BTC$/);
    v = await show(page, 'ethflow');
    await expect.poll(() => v.getByTestId('flow-balance').textContent(), { timeout: 10_000 }).toMatch(/^[\d,.]+ ETH$/);
    expect(await v.getByTestId('flow-direction').getAttribute('class')).toMatch(/\b(inflow|outflow|flat)\b/);

    v = await show(page, 'whalewatcher');
    await filled(v, '[data-testid="whale-list"] li').toBeGreaterThan(0);
    expect(await v.getByTestId('whale-count').textContent()).toMatch(/^\d+ buffered$/);

    v = await show(page, 'mempool');
    expect(await v.getByTestId('mempool-figures').textContent()).toContain('tx pending');
    await filled(v, '[data-testid="transfer-list"] li').toBeGreaterThan(0);
    expect(pageErrors).toStrictEqual([]);
  });

  it('lays the week out on the UTC clock: a Sunday has no future day, a Monday six', async () => {
    const { page } = await open();
    await page.clock.setFixedTime(new Date('2026-03-08T15:00:00Z'));
    await page.reload();
    let v = await show(page, 'thisweek');
    expect(await v.locator('thead th.today').textContent()).toBe('Sun');
    expect(await v.locator('thead th').nth(1).getAttribute('title')).toBe('2026-03-02');
    await expect.poll(() => v.locator('tr[data-symbol="BTC"] td.today').getAttribute('title')).toMatch(/^Sun: [+-]?\d+\.\d\d% — so far today$/);
    expect(await v.locator('td.future').count()).toBe(0);

    await page.clock.setFixedTime(new Date('2026-03-09T00:30:00Z'));
    await page.reload();
    v = await show(page, 'thisweek');
    expect(await v.locator('thead th.today').textContent()).toBe('Mon');
    expect(await v.locator('tr[data-symbol="SOL"] td.future').count()).toBe(6);
    expect(await v.locator('tr[data-symbol="SOL"] td.future').first().getAttribute('title')).toBe("Tue: hasn't happened yet");
  });
});

const candle = (iso: string, open: number, close: number) => ({
  time: Date.parse(iso) / 1000,
  open,
  high: Math.max(open, close),
  low: Math.min(open, close),
  close,
  volume: 1,
});

describe('panels in the shell', () => {
  it('compounds the week from fixed daily candles', async () => {
    const history = [candle('2026-03-02T00:00:00Z', 100, 110), candle('2026-03-03T00:00:00Z', 110, 99)];
    const { page } = await open({ shell: { get_candle_history: history } });
    await page.clock.setFixedTime(new Date('2026-03-04T10:00:00Z'));
    await page.reload();
    await feedsRunning(page);
    const v = await show(page, 'thisweek');
    await expect.poll(() => rowTexts(page, 'thisweek', 'BTC')).toStrictEqual(['₿BTC', '+10.00%', '-10.00%', '—', '·', '·', '·', '·', '-1.00%']);
    expect(await v.locator('tr[data-symbol="BTC"] td').nth(3).getAttribute('title')).toBe('Wed: waiting for data');
    expect(await v.getByTestId('week-prices').locator('[data-symbol="BTC"]').textContent()).toBe('₿BTC99.00');
  });

  it('prompts for EVM nodes until a transfer arrives, and opens the settings', async () => {
    const { page } = await open({ shell: { get_candle_history: [], get_settings: null } });
    await feedsRunning(page);
    let v = await show(page, 'mempool');
    await v.getByText('Waiting on the first large pending transaction…').waitFor();
    const now = Date.now();
    await emit(page, [
      ['mempool-stats', { chain: 'BTC', pendingCount: 8400, vsize: 12_400_000, totalFee: 99_999_999 }],
      ['mempool-tx', { chain: 'BTC', id: 'b1', valueNative: 1234.5, feeRate: 23.6, ts: now - 5000 }],
    ]);
    await expect.poll(() => v.getByTestId('mempool-figures').locator('.v').allTextContents()).toStrictEqual([
      '8,400 tx pending',
      '12.4 MvB',
      '99,999,999 sats',
    ]);
    expect(await v.getByTestId('transfer-list').locator('li').textContent()).toMatch(/^BTC\s*1,235 BTC\s*24 sat\/vB\s*[56]s ago$/);
    expect(await v.getByTestId('mempool-count').textContent()).toBe('1 pending buffered');
    const prompt = v.getByTestId('evm-prompt');
    expect(await prompt.count()).toBe(1);
    await prompt.getByRole('button', { name: 'Settings → Optional Data Feeds' }).click();
    await view(page, 'settings').waitFor();

    v = await show(page, 'mempool');
    expect(await v.getByTestId('evm-prompt').count()).toBe(1);
    await emit(page, [['mempool-tx', { chain: 'ETH', id: 'e1', valueNative: 45.678, to: '0x1234567890abcdef1234', ts: now }]]);
    await expect.poll(() => v.getByTestId('evm-prompt').count()).toBe(0);
    expect(await v.getByTestId('transfer-list').locator('li').first().locator('.detail').getAttribute('title')).toBe('0x1234567890abcdef1234');
  });

  it('sends the ETH flow view without a key to the settings, and draws the flow once it arrives', async () => {
    const { page } = await open({ shell: { get_candle_history: [], get_settings: null } });
    await feedsRunning(page);
    let v = await show(page, 'ethflow');
    await v.getByText('This feed needs a free Etherscan API key.').waitFor();
    await v.getByRole('button', { name: 'Open Settings' }).click();
    await view(page, 'settings').waitFor();

    v = await show(page, 'btcflow');
    await emit(page, [
      ['btc-flow', { totalBalanceBtc: 2_100_000.04, deltaBtc: 10, direction: 'inflow', walletsTracked: 5, updatedAt: Date.now() }],
      ['btc-flow', { totalBalanceBtc: 2_099_996.04, deltaBtc: -4, direction: 'outflow', walletsTracked: 5, updatedAt: Date.now() }],
    ]);
    await expect.poll(() => v.getByTestId('flow-totals').textContent()).toMatch(/Net over ~0\.2h\s*\+6 BTC\s*Total in\s*10 BTC\s*Total out\s*4 BTC/);
    expect(await v.getByTestId('flow-delta').textContent()).toBe('-4 BTC');
    expect(await v.getByTestId('flow-balance').textContent()).toBe('2,099,996 BTC');
    expect(await v.locator('.bar').evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toStrictEqual(['+10.0 BTC', '-4.0 BTC']);
  });

  it('redraws only the row whose data changed, and nothing for another store', async () => {
    const { page } = await open({ shell: { get_candle_history: [] } });
    await feedsRunning(page);
    const biasOf = (symbol: string, interval: string, biasPct: number) =>
      ['timeframe-bias', { symbol, interval, biasPct, direction: biasPct > 0 ? 'bull' : 'bear' }] as const;
    await emit(page, ['BTC', 'ETH', 'SOL'].flatMap((s) => ['1m', '5m', '15m'].map((i) => biasOf(s, i, 0.3))));
    const v = await show(page, 'timeframes');
    await expect.poll(() => rowTexts(page, 'timeframes', 'ETH')).toStrictEqual(['ETH', '+0.30%', '+0.30%', '+0.30%', '·', '·', '·', '·', '·', '·', 'all bull']);

    const watch = () =>
      page.evaluate(() => {
        const w = window as unknown as { __touched: string[] };
        w.__touched = [];
        const body = document.querySelector('section[data-view="timeframes"] [data-testid="timeframe-grid"]')!;
        new MutationObserver((records) => {
          for (const r of records) {
            const el = r.target instanceof Element ? r.target : r.target.parentElement;
            w.__touched.push(el?.closest('.row')?.getAttribute('data-symbol') ?? '?');
          }
        }).observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
    const touched = () => page.evaluate(() => [...new Set((window as unknown as { __touched: string[] }).__touched)]);
    await watch();
    await emit(page, [
      ['candle', { symbol: 'ETH', interval: '1d', candle: { time: 1_772_409_600, open: 1, high: 2, low: 1, close: 2 } }],
      ['rsi', { symbol: 'ETH', interval: '1h', rsi: 55 }],
    ]);
    await page.waitForTimeout(300);
    expect(await touched()).toStrictEqual([]);
    await emit(page, [biasOf('ETH', '1h', -0.5)]);
    await expect.poll(() => v.locator('.row[data-symbol="ETH"] > *').nth(5).textContent()).toBe('-0.50%');
    expect(await touched()).toStrictEqual(['ETH']);
    expect(await v.locator('.row[data-symbol="ETH"] .consensus').textContent()).toBe('3/4 bull');
  });
});
