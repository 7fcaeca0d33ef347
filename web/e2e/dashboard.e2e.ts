// The dashboard, the signal feed and the page-wide indicators on the built page in preview mode.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite, emit, sidebarItem, view } from './harness';
import { exchangeIds } from '../src/lib/stores/symbols';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const texts = (loc: { allTextContents(): Promise<string[]> }) => loc.allTextContents();

describe('dashboard in preview mode', () => {
  it('fills tiles, venue strip, cards and feed from the sample feeds, and hides the unset sponsor link', async () => {
    const { page, blocked, pageErrors } = await open();
    const dash = view(page, 'dashboard');
    await dash.waitFor();
    const crypto = dash.getByTestId('crypto-tiles');
    expect(await crypto.locator('[data-symbol]').evaluateAll((els) => els.map((e) => e.getAttribute('data-symbol')))).toStrictEqual([
      'BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC',
    ]);
    // Composite prices: every tile gets its source count and a signed 24 h change.
    await expect.poll(() => texts(crypto.locator('.src'))).toStrictEqual(Array(12).fill('2x'));
    for (const t of await texts(crypto.locator('.chg'))) expect(t).toMatch(/^[+-]\d+\.\d\d%$/);
    expect(await page.getByTestId('price-PEPE').textContent()).toMatch(/^\$0\.0000\d{4}$/);
    expect(await page.getByTestId('price-BTC').textContent()).toMatch(/^\$\d{2},\d{3}(\.\d{1,2})?$/);

    // No market data keys in preview: every market tile is locked and leads to the settings.
    const locked = dash.getByTestId('market-tiles').locator('button.locked');
    expect(await texts(locked.locator('.word'))).toStrictEqual(Array(8).fill('no key set'));
    expect(await locked.first().getAttribute('title')).toBe('Add a free Twelve Data API key in Settings to enable this symbol');

    const strip = dash.getByTestId('exchange-strip');
    await expect.poll(() => strip.locator('.summary').textContent()).toBe('13/13');
    expect(await strip.locator('.summary').getAttribute('class')).not.toContain('degraded');
    expect(await strip.locator('.venue').first().textContent()).toBe('KuCoin');

    const card = (id: string) => dash.locator(`[data-card="${id}"]`);
    await expect.poll(() => card('oi').locator('.value').textContent()).toMatch(/^\$\d+\.\d\d[BM]$/);
    expect(await card('oi').locator('.sub').textContent()).toMatch(/^funding [+-]\d\.\d{4}%$/);
    await expect.poll(() => card('macro').locator('.value').textContent()).toMatch(/^\$\d+\.\d\d[BT] total cap$/);
    expect(await card('feargreed').locator('.value').textContent()).toBe('54 — neutral');
    expect(await card('halving').locator('.value').textContent()).toBe('~1250 days');
    expect(await card('halving').locator('.sub').textContent()).toBe('block 1,050,000 (180,000 to go)');
    await expect.poll(() => card('ethflow').locator('.badge').textContent()).toMatch(/^(inflow|outflow|flat)$/);

    // The feed fills as sample signals fire, each row styled by its kind.
    const rows = page.locator('section[data-view="signals"] li.row');
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBeGreaterThan(0);
    expect(await rows.first().getAttribute('class')).toMatch(/kind-[a-z-]+/);

    // The sponsor address is a setting without a value: no sign-up link anywhere.
    expect(await page.locator('a[href*="register"]').count()).toBe(0);
    await page.getByTestId('ping').locator('text=/^\\d+ms$/').waitFor();

    await card('halving').click();
    await view(page, 'glossary').waitFor();
    expect(blocked).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it('keeps the timeframe chips across a reload and filters by them on every tab', async () => {
    const { page } = await open();
    await sidebarItem(page, 'signals').click();
    const feed = view(page, 'signals');
    const pressed = () =>
      feed.locator('.chip[aria-pressed="true"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-interval')));
    await expect.poll(pressed).toStrictEqual(['15m', '1h', '4h']);
    await feed.locator('.chip[data-interval="1m"]').click();
    await feed.locator('.chip[data-interval="1h"]').click();
    expect(await pressed()).toStrictEqual(['1m', '15m', '4h']);
    expect(await page.evaluate(() => localStorage.getItem('signalFeed.enabledTimeframes'))).toBe('["1m","15m","4h"]');

    await page.reload();
    await sidebarItem(page, 'signals').click();
    await expect.poll(pressed).toStrictEqual(['1m', '15m', '4h']);

    // Chips hide on the news tab; the tab comes back to "All" on the next visit.
    await feed.locator('[data-tab="news"]').click();
    expect(await feed.locator('.chip').count()).toBe(0);
    await sidebarItem(page, 'dashboard').click();
    await sidebarItem(page, 'signals').click();
    expect(await feed.locator('[data-tab="all"]').getAttribute('aria-selected')).toBe('true');
  });

  it('toasts trade signals from the shell, filters the feed, and says why it is empty', async () => {
    const { page } = await open({ shell: { get_candle_history: [] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const feed = view(page, 'signals');
    expect(await feed.locator('.empty').textContent()).toContain('No signals yet — waiting on the first one to fire.');
    const now = Date.now();
    await emit(page, [
      ['signal', { id: 'r1', source: 'rsi', kind: 'rsi', symbol: 'ETH', interval: '5m', message: 'rsi 5m', ts: now }],
      ['signal', { id: 'l1', source: 'scan', kind: 'orderblock', symbol: 'BTC', interval: '1h', message: 'ob 1h', ts: now }],
    ]);
    await expect.poll(() => texts(feed.locator('li.row .msg'))).toStrictEqual(['ob 1h']);
    expect(await feed.locator('li.row .badge').textContent()).toBe('OB');
    const toasts = page.getByTestId('signal-toasts').locator('.toast');
    await expect.poll(() => texts(toasts.locator('.msg'))).toStrictEqual(['ob 1h']);
    await feed.locator('[data-tab="whale"]').click();
    expect(await feed.locator('.empty').textContent()).toContain('No signals match this filter.');
    await toasts.first().click();
    await expect.poll(() => toasts.count()).toBe(0);
  });
});

describe('what a trader sees first', () => {
  const shell = { get_candle_history: [], list_alerts: [] };
  const ready = (page: import('playwright-core').Page) =>
    page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });

  it('renders a signal id sent twice, and the home view survives moving between views', async () => {
    const { page, pageErrors } = await open({ shell });
    await ready(page);
    const now = Date.now();
    const liq = (message: string) => ({ id: 'liq-7', source: 'liquidations', kind: 'liquidation', symbol: 'BTC', message, ts: now - 3000 });
    await emit(page, [['signal', liq('first')]]);
    await emit(page, [['signal', liq('again')]]);
    const rows = () => texts(view(page, 'signals').locator('li.row .msg'));
    await expect.poll(rows).toStrictEqual(['again', 'first']);

    await sidebarItem(page, 'signals').click();
    await expect.poll(rows).toStrictEqual(['again', 'first']);
    await sidebarItem(page, 'glossary').click();
    await view(page, 'glossary').waitFor();
    await sidebarItem(page, 'dashboard').click();
    await view(page, 'dashboard').getByTestId('crypto-tiles').waitFor();
    await emit(page, [['signal', liq('third')]]);
    await expect.poll(rows).toStrictEqual(['third', 'again', 'first']);
    expect(await page.getByTestId('view-crashed').count()).toBe(0);
    expect(pageErrors).toStrictEqual([]);

    // Ages move while the feed is shown.
    const age = view(page, 'signals').locator('li.row .age').last();
    const before = await age.textContent();
    expect(before).toMatch(/^\d+s$/);
    await expect.poll(() => age.textContent(), { timeout: 5000 }).not.toBe(before);
  });

  it('counts the venues that connected before the feeds listened', async () => {
    const early = exchangeIds.map((exchange, i) => ['exchange-status', { exchange, connected: i !== 1 }] as [string, unknown]);
    // A venue that flapped: only its latest status counts.
    early.push(['exchange-status', { exchange: 'coinbase', connected: true }], ['exchange-status', { exchange: 'okx', connected: false, reason: 'closed' }]);
    const { page } = await open({ shell, early });
    await ready(page);
    const strip = page.getByTestId('exchange-strip');
    await expect.poll(() => strip.locator('.summary').textContent()).toBe('12/13');
    expect(await strip.locator('[data-venue="okx"]').getAttribute('title')).toBe('closed');
    expect(await strip.locator('[data-venue="coinbase"] .dot').getAttribute('class')).toContain('on');
  });

  it('shows — on a tile until its first price, then the price itself', async () => {
    const { page } = await open({ shell });
    await ready(page);
    expect(await texts(page.getByTestId('crypto-tiles').locator('.price'))).toStrictEqual(Array(12).fill('—'));
    await emit(page, [['price-composite', { symbol: 'BTC', price: 71_234.5, byExchange: { okx: 71_234.5 }, sourceCount: 1, quote: 'USDT' }]]);
    await expect.poll(() => page.getByTestId('price-BTC').textContent()).toBe('$71,234.50');
    expect(await page.getByTestId('price-ETH').textContent()).toBe('—');
    // A first price is no tick.
    expect(await page.locator('[data-symbol="BTC"] .dir').getAttribute('class')).toContain('dot-flat');

    // The alert form takes no placeholder from a seed either.
    await sidebarItem(page, 'alerts').click();
    const target = page.getByTestId('alert-target');
    expect(await target.getAttribute('placeholder')).toBe('71234.50');
    await page.getByTestId('alert-symbol').selectOption('ETH');
    expect(await target.getAttribute('placeholder')).toBe('e.g. 100000');
  });
});

describe('mascot and indicators', () => {
  it('opens the mascot dialog from the sidebar card and closes it by Escape, the close button and the backdrop', async () => {
    const { page } = await open();
    const card = page.getByTestId('mascot-card');
    await expect.poll(() => card.getAttribute('title')).toMatch(/^Mood tracks BTC's live 24h change: [+-]\d+\.\d\d% — click for the full story$/);
    const dialog = page.getByRole('dialog', { name: 'Market mascot' });

    await card.click();
    await dialog.waitFor();
    expect(await dialog.getByRole('heading', { name: 'Market Mascot' }).count()).toBe(1);
    expect(await page.getByTestId('mascot-quip').textContent()).toMatch(/^".+"$/);
    expect(await dialog.locator('.legend li').count()).toBe(4);
    expect(await dialog.locator('.legend li.active').count()).toBe(1);
    // Promo link and token card need settings that ship empty.
    expect(await dialog.locator('.promo, .token').count()).toBe(0);

    // A poke bursts confetti at the pointer; clicks inside the dialog leave it open.
    await dialog.getByTitle('Poke him').click();
    await expect.poll(() => page.getByTestId('confetti').locator('.bit').count()).toBe(18);
    await expect.poll(() => page.getByTestId('confetti').locator('.bit').count()).toBe(0);
    await dialog.locator('.intro').click();
    expect(await dialog.isVisible()).toBe(true);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await card.click();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await card.click();
    await page.getByTestId('mascot-backdrop').click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
  });

  it('reads the ping badge by level and goes offline on a stale or failed check', async () => {
    const { page } = await open({ shell: { get_candle_history: [] } });
    const badge = page.getByTestId('ping');
    expect(await badge.getAttribute('data-level')).toBe('down');
    // [latency, ok, age of the reading in ms]
    const cases = [
      [149, true, 0, 'good', '149ms'],
      [150, true, 0, 'slow', '150ms'],
      [400, true, 0, 'bad', '400ms'],
      [40, false, 0, 'down', 'offline'],
      [40, true, 20_000, 'down', 'offline'],
    ] as const;
    for (const [latencyMs, ok, age, level, text] of cases) {
      // Sent again until it shows: on a slow machine the page may still be subscribing its feeds.
      await expect
        .poll(async () => {
          await emit(page, [['network-ping', { latencyMs, ok, updatedAt: Date.now() - age }]]);
          return badge.getAttribute('data-level');
        })
        .toBe(level);
      expect(await badge.textContent()).toBe(text);
    }
  });
});
