// The derivatives views: demo data on the preview page; venue answers, open-interest and
// liquidation events through a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { browserSuite, emit, invocations, sidebarItem, view, type ShellRoute } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const text = async (l: Locator) => ((await l.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const bootDone = (page: Page) => page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
const cells = (page: Page, venue: string) => view(page, 'derivatives').locator(`td[data-venue="${venue}"]`).allTextContents();

// Venue answers as the venues send them; the proxy hands the page the body as text.
const fetchRoute = (when: string, answer: unknown, ok = true): ShellRoute => ({
  cmd: 'http_fetch',
  when: { url: when },
  ok,
  value: ok ? JSON.stringify(answer) : answer,
});
const hour = Math.floor(Date.now() / 3_600_000) * 3_600_000;
const venueRoutes: ShellRoute[] = [
  fetchRoute('/api/v5/public/funding-rate?instId=BTC-USDT-SWAP', {
    code: '0',
    data: [{ instId: 'BTC-USDT-SWAP', fundingRate: '0.00005', fundingTime: String(hour), nextFundingTime: String(hour + 28_800_000) }],
  }),
  fetchRoute('/api/v5/public/open-interest?instType=SWAP&instId=BTC-USDT-SWAP', { code: '0', data: [{ oiUsd: '2500000000' }] }),
  fetchRoute('/api/v5/public/', { code: '51001', msg: 'Instrument ID does not exist', data: [] }),
  fetchRoute('api.hyperliquid.xyz/info', [
    { universe: [{ name: 'BTC' }, { name: 'kPEPE' }] },
    [{ funding: '0.0000125', openInterest: '1000', markPx: '90000' }, { funding: '-0.00001', openInterest: '5e9', markPx: '0.0000091' }],
  ]),
  fetchRoute('api.bitget.com', { code: '00000', data: [{ symbol: 'BTCUSDT', fundingRate: '0.0002', holdingAmount: '10000', lastPr: '90000' }] }),
  fetchRoute('api-futures.kucoin.com', 'HTTP 503', false),
  fetchRoute('api.gateio.ws', [{ name: 'ETH_USDT', funding_rate: '0.0001', funding_interval: 28800, position_size: 1000, quanto_multiplier: '0.01', mark_price: '3000' }]),
  fetchRoute('indexer.dydx.trade', { markets: { 'BTC-USD': { nextFundingRate: '0.00001', openInterest: '100', oraclePrice: '90000' } } }),
  fetchRoute('long-short-account-ratio?ccy=BTC', { code: '0', data: Array.from({ length: 30 }, (_, i) => [String(hour - i * 3_600_000), i === 0 ? '1.5' : '1.2']) }),
  fetchRoute('taker-volume?ccy=BTC', { code: '0', data: [[String(hour), '100', '300']] }),
  fetchRoute('open-interest-volume', { code: '0', data: [] }),
];

describe('derivatives', () => {
  it('shows the demo overview, sorts it, and opens a coin’s positioning on the preview page', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'derivatives').click();
    const v = view(page, 'derivatives');
    await v.getByTestId('funding-table').waitFor();
    expect(await v.getByTestId('demo-tag').textContent()).toBe('demo data');
    expect(await v.locator('tbody tr').count()).toBe(11);
    const oi = (await v.getByTestId('oi').allTextContents()).map((t) => Number(t.replace(/[$BMK]/g, '')) * (t.endsWith('B') ? 1e3 : t.endsWith('K') ? 1e-3 : 1));
    expect(oi).toStrictEqual([...oi].sort((a, b) => b - a));
    expect((await v.locator('tbody tr').first().getAttribute('data-symbol'))).toBe('BTC');

    await v.getByRole('button', { name: 'Sort by funding' }).click();
    const avg = (await v.locator('td.avg').allTextContents()).map((t) => Number(t.replace('%', '')));
    expect(avg).toStrictEqual([...avg].sort((a, b) => b - a));

    const positioning = v.getByTestId('positioning');
    await positioning.getByText('BTC positioning').waitFor();
    await v.locator('tr[data-symbol=ETH]').click();
    await positioning.getByText('ETH positioning').waitFor();
    await expect.poll(() => text(positioning.getByTestId('long-short'))).toMatch(/^Long \/ short accounts \(1h\) \d\.\d{2} \d+% long -?\d+\.\d% vs 24h ago$/);
    expect(await text(positioning.getByTestId('taker'))).toMatch(/^Taker buy vs sell \(1h bars\) \d+% buys last 24h$/);
    expect(await positioning.getByTestId('taker').locator('.col').count()).toBe(48);
    expect(pageErrors).toStrictEqual([]);
  });

  it('reads the venues through http_fetch in the shell, leaving a failing venue out', async () => {
    const { page } = await open({ shell: { get_candle_history: [] }, routes: venueRoutes });
    await bootDone(page);
    await sidebarItem(page, 'derivatives').click();
    const v = view(page, 'derivatives');
    await v.getByTestId('funding-table').waitFor();
    expect(await v.getByTestId('demo-tag').count()).toBe(0);
    expect(await cells(page, 'KuCoin')).toStrictEqual(new Array(11).fill('—'));
    const btc = v.locator('tr[data-symbol=BTC]');
    expect(await btc.locator('td[data-venue=OKX]').textContent()).toBe('0.0050%');
    expect(await btc.locator('td[data-venue=Hyperliquid]').textContent()).toBe('0.0100%');
    expect(await btc.locator('td[data-venue=Bitget]').textContent()).toBe('0.0200%');
    expect(await btc.locator('td[data-venue=dYdX]').textContent()).toBe('0.0080%');
    expect(await btc.getByTestId('oi').textContent()).toBe('$3.50B');
    expect(await v.locator('tr[data-symbol=PEPE] td[data-venue=Hyperliquid]').textContent()).toBe('-0.0080%');
    // Sorted by open interest: BTC, Hyperliquid's PEPE, Gate's ETH; coins nobody lists last.
    expect((await v.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-symbol')))).slice(0, 3)).toStrictEqual([
      'BTC',
      'PEPE',
      'ETH',
    ]);

    const positioning = v.getByTestId('positioning');
    await expect.poll(() => text(positioning.getByTestId('long-short'))).toBe('Long / short accounts (1h) 1.50 60% long 25.0% vs 24h ago');
    expect(await text(positioning.getByTestId('taker'))).toBe('Taker buy vs sell (1h bars) 75% buys last 24h');
    expect(await text(positioning.getByTestId('oi-series'))).toBe('Open interest (daily) —');

    const fetches = (await invocations(page)).filter((c) => c.cmd === 'http_fetch');
    expect(fetches.find((c) => String(c.args.url).includes('hyperliquid'))!.args).toStrictEqual({
      url: 'https://api.hyperliquid.xyz/info',
      method: 'POST',
      body: '{"type":"metaAndAssetCtxs"}',
    });
    expect(fetches.every((c) => String(c.args.url).startsWith('https://'))).toBe(true);
  });

  it('shows the error while no venue answers', async () => {
    const { page } = await open({ shell: { get_candle_history: [] }, routes: [fetchRoute('https://', 'HTTP 502', false)] });
    await bootDone(page);
    await sidebarItem(page, 'derivatives').click();
    await view(page, 'derivatives').getByText("Couldn't load derivatives data: no derivatives venue responded").waitFor();
  });
});

describe('open interest and liquidations', () => {
  it('shows the demo open interest with its countdown and the news under it on the preview page', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'openinterest').click();
    const v = view(page, 'openinterest');
    await v.getByText('Open Interest & Funding').waitFor();
    expect(await v.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-symbol')))).toStrictEqual([
      'BTC', 'ETH', 'SOL', 'ADA', 'DOGE',
    ]);
    await expect.poll(() => v.locator('tr[data-symbol=BTC] [data-testid=oi-value]').textContent()).toMatch(/^\$\d+\.\d{2}B/);
    expect(await v.locator('tr[data-symbol=BTC] [data-testid=oi-next]').textContent()).toMatch(/^(59m|1h 0m)$/);
    expect(await v.locator('.news-ticker').count()).toBe(1);

    await sidebarItem(page, 'liquidations').click();
    const l = view(page, 'liquidations');
    await l.getByText('Liquidations', { exact: true }).waitFor();
    expect(pageErrors).toStrictEqual([]);
  });

  it('follows the events in the shell: trend marks, "due", the liquidation split and table', async () => {
    const { page } = await open({ shell: { get_candle_history: [] } });
    await bootDone(page);
    await sidebarItem(page, 'openinterest').click();
    const v = view(page, 'openinterest');
    expect(await text(v.locator('tr[data-symbol=ETH] [data-testid=oi-value]'))).toBe('waiting…');
    const now = Date.now();
    const oi = (symbol: string, usd: number, next: number, pct = 0.01) =>
      ['open-interest', { symbol, openInterest: 1, openInterestUsd: usd, fundingRatePct: pct, nextFundingTime: next, updatedAt: now }] as const;
    await emit(page, [oi('BTC', 5_123_000_000, now + 2 * 3_600_000 + 5 * 60_000 + 30_000), oi('ETH', 999, now - 1000, -0.0042)]);
    const btc = v.locator('tr[data-symbol=BTC]');
    await expect.poll(() => text(btc.getByTestId('oi-value'))).toBe('$5.12B');
    expect(await btc.getByTestId('oi-next').textContent()).toBe('2h 5m');
    expect(await btc.getByTestId('oi-funding').textContent()).toBe('+0.0100%');
    expect(await v.locator('tr[data-symbol=ETH] [data-testid=oi-next]').textContent()).toBe('due');
    expect(await v.locator('tr[data-symbol=ETH] [data-testid=oi-funding]').textContent()).toBe('-0.0042%');
    expect(await text(v.locator('tr[data-symbol=ETH] [data-testid=oi-value]'))).toBe('$999');

    await emit(page, [oi('BTC', 5_200_000_000, now + 60_000)]);
    await btc.locator('.mark[title="Open interest rose since last update"]').waitFor();
    await emit(page, [oi('BTC', 5_200_000_000, now + 60_000)]);
    await emit(page, [oi('BTC', 4_900_000, now + 60_000)]);
    await btc.locator('.mark[title="Open interest fell since last update"]').waitFor();
    expect(await text(btc.getByTestId('oi-value'))).toBe('$4.90M ▼');

    await sidebarItem(page, 'liquidations').click();
    const l = view(page, 'liquidations');
    await l.getByText('Waiting on the first liquidation to come through…').waitFor();
    const liq = (id: string, symbol: string, side: string, size: number, price: number, ago: number) =>
      ['liquidation', { id, symbol, side, price, size, exchange: 'okx', ts: now - ago }] as const;
    await emit(page, [
      liq('liq-3', 'ETH', 'long', 2_500_000, 0.5, 7_200_000),
      liq('liq-3', 'ETH', 'long', 2_500_000, 0.5, 7_200_000),
      liq('liq-2', 'ETH', 'short', 1500, 3000, 120_000),
      liq('liq-1', 'BTC', 'long', 0.5, 90123.456, 5_000),
    ]);
    await expect.poll(() => l.getByTestId('liq-total').textContent()).toBe('3 buffered');
    expect(await text(l.getByTestId('liq-split'))).toBe('longs vs shorts liquidated (by count) longs rekt 67% shorts rekt 33%');
    expect(await l.getByTestId('liq-symbols').locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...(r as HTMLTableRowElement).cells].map((c) => c.textContent!.trim())))).toStrictEqual([
      ['ΞETH', '1 · 2.50M', '1 · 1.5K'],
      ['₿BTC', '1 · 0.50', '0 · 0'],
    ]);
    const recent = await l.getByTestId('liq-recent').locator('li').allTextContents();
    const rows = recent.map((t) => t.replace(/\s+/g, ' ').trim());
    expect(rows[0]).toMatch(/^LONG REKT ₿BTC 0\.50 @ 90,123\.46 [5-9]s ago$/);
    expect(rows.slice(1)).toStrictEqual(['SHORT REKT ΞETH 1.5K @ 3,000.00 2m ago', 'LONG REKT ΞETH 2.50M @ 0.5000 2h ago']);
  });
});
