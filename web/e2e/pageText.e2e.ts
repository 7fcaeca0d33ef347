// What the page's texts read over time and at the edges: ages that move on while shown, bots found
// running after a reload, a log box that follows its output, and figures kept apart and in case.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const booted = (page: Page) => page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });

/** Shows or hides the page as the window's minimise would. */
const showPage = (page: Page, shown: boolean) =>
  page.evaluate((s) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !s });
    document.dispatchEvent(new Event('visibilitychange'));
  }, shown);

/** Counts the changes made to an element's text from now on. */
async function watchWrites(el: Locator): Promise<() => Promise<number>> {
  const key = `w${Math.random().toString(36).slice(2)}`;
  await el.evaluate((node, k) => {
    const w = window as unknown as Record<string, number>;
    w[k] = 0;
    new MutationObserver((records) => (w[k] += records.length)).observe(node, { childList: true, characterData: true, subtree: true });
  }, key);
  return () => el.page().evaluate((k) => (window as unknown as Record<string, number>)[k], key);
}

const headline = (id: string, title: string, publishedAt: number) => ({
  id,
  title,
  link: `https://example.org/${id}`,
  source: 'Wire',
  category: 'crypto',
  publishedAt,
});

/** A whole second (where the page clock ticks) a little ahead of the page's fake clock. */
const aheadOnASecond = (page: Page) => page.evaluate(() => Math.ceil((Date.now() + 3000) / 1000) * 1000);

describe('ages on screen', () => {
  it('move on each second while shown, sleep while hidden, and leave rows whose text stays alone', async () => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [], list_news_keywords: [] } });
    await booted(page);
    await page.clock.install();
    const t0 = await aheadOnASecond(page);
    await emit(page, [
      ['news', headline('fresh', 'Fresh headline', t0)],
      ['news', headline('old', 'Old headline', t0 - 2 * 3_600_000)],
    ]);
    await sidebarItem(page, 'news').click();
    const v = view(page, 'news');
    const metas = v.locator('.row .meta');
    await metas.nth(1).waitFor();
    // Paused from here: a busy machine's own seconds never reach the page.
    await page.clock.pauseAt(t0);
    await expect.poll(() => metas.allTextContents()).toStrictEqual(['Wire · 0s', 'Wire · 2h']);
    const oldWrites = await watchWrites(v.locator('.row', { hasText: 'Old headline' }));

    await page.clock.runFor(5_000);
    await expect.poll(() => metas.first().textContent()).toBe('Wire · 5s');
    await page.clock.runFor(60_000);
    await expect.poll(() => metas.first().textContent()).toBe('Wire · 1m');
    expect(await oldWrites()).toBe(0);

    // Hidden, nothing ticks; shown again, the age is read afresh at once.
    await showPage(page, false);
    await page.clock.runFor(180_000);
    expect(await metas.first().textContent()).toBe('Wire · 1m');
    await showPage(page, true);
    await expect.poll(() => metas.first().textContent()).toBe('Wire · 4m');

    // The liquidation list's ages move on through a quiet spell too.
    const now = await page.evaluate(() => Date.now());
    await emit(page, [['liquidation', { id: 'l1', symbol: 'BTC', side: 'long', price: 90_000, size: 0.5, exchange: 'okx', ts: now - 3_000 }]]);
    // A view change runs its transitions on animation frames: the paused clock lets a second pass.
    await sidebarItem(page, 'liquidations').click();
    await page.clock.runFor(1_000);
    const age = view(page, 'liquidations').getByTestId('liq-recent').locator('.age');
    await expect.poll(() => age.textContent()).toBe('4s ago');
    await page.clock.runFor(60_000);
    await expect.poll(() => age.textContent()).toBe('1m ago');

    // And the ticker of headlines that other views embed.
    await sidebarItem(page, 'timeframes').click();
    await page.clock.runFor(1_000);
    const ticker = view(page, 'timeframes').getByTestId('news-ticker').locator('.nt-meta');
    await expect.poll(() => ticker.first().textContent()).toBe('Wire · 5m');
    await page.clock.runFor(60_000);
    await expect.poll(() => ticker.first().textContent()).toBe('Wire · 6m');
    expect(pageErrors).toStrictEqual([]);
  });
});

const BOTS = [
  {
    id: 'arb-scanner',
    name: 'Cross-Exchange Arb Scanner',
    description: 'Polls BTC price across six exchanges.',
    resourceDir: 'arb_scanner',
    entryFile: 'arb_scanner.py',
    envFields: [{ key: 'POLL_SECONDS', label: 'Poll interval (seconds)', default: '15', secret: false }],
  },
];
const botCard = (page: Page) => view(page, 'mybots').locator('[data-testid=bot-card][data-bot="arb-scanner"]');

describe('bots', () => {
  it('a bot the back end still runs after a reload shows as running and can be stopped', async () => {
    const { page } = await open({
      shell: { list_local_bot_defs: BOTS, get_candle_history: [] },
      rejects: { run_local_bot: "bot 'arb-scanner' is already installing or running; stop it first" },
    });
    await booted(page);
    await sidebarItem(page, 'mybots').click();
    const card = botCard(page);
    await card.waitFor();
    await emit(page, [['bot-log', { botId: 'arb-scanner', line: 'spread 0.04%' }]]);
    await card.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => card.getByTestId('bot-status').textContent()).toBe('Running');
    const stop = card.getByRole('button', { name: 'Stop' });
    expect(await stop.isEnabled()).toBe(true);
    expect(await card.getByTestId('bot-error').count()).toBe(0);
    await card.getByRole('button', { name: 'Logs' }).click();
    expect(await card.getByTestId('bot-logs').locator('.line').allTextContents()).toStrictEqual(['spread 0.04%']);
    await stop.click();
    await expect.poll(() => card.getByTestId('bot-status').textContent()).toBe('Stopped');
  });

  it('a bot started again after a quiet spell is not quiet, and its log box follows new lines until scrolled up', async () => {
    const { page } = await open({ shell: { list_local_bot_defs: BOTS, get_candle_history: [] } });
    await booted(page);
    await page.clock.install();
    await sidebarItem(page, 'mybots').click();
    const card = botCard(page);
    await card.waitFor();
    await page.clock.pauseAt(await aheadOnASecond(page));
    const summary = view(page, 'mybots').getByTestId('bots-summary');
    await emit(page, [
      ['bot-status', { botId: 'arb-scanner', status: 'running' }],
      ['bot-log', { botId: 'arb-scanner', line: 'polling' }],
    ]);
    await page.clock.runFor(130_000);
    await expect.poll(() => summary.textContent()).toBe('1 running · 1 quiet');
    // The fake shell answers on a timer of its own: the paused clock lets it run.
    await card.getByRole('button', { name: 'Stop' }).click();
    await page.clock.runFor(100);
    await expect.poll(() => card.getByTestId('bot-status').textContent()).toBe('Stopped');
    await card.getByRole('button', { name: 'Start' }).click();
    await page.clock.runFor(100);
    await emit(page, [['bot-status', { botId: 'arb-scanner', status: 'running' }]]);
    await expect.poll(() => card.getByTestId('bot-status').textContent()).toBe('Running');
    await page.clock.runFor(10_000);
    await expect.poll(() => summary.textContent()).toBe('1 running');
    expect(await card.getByTestId('bot-quiet').count()).toBe(0);

    await card.getByRole('button', { name: 'Logs' }).click();
    const box = card.getByTestId('bot-logs');
    const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => ['bot-log', { botId: 'arb-scanner', line: `line ${from + i}` }] as const);
    await emit(page, lines(0, 40));
    const fromBottom = () => box.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(() => box.locator('.line').last().textContent()).toBe('line 39');
    await expect.poll(fromBottom).toBeLessThanOrEqual(4);
    await emit(page, lines(40, 5));
    await expect.poll(() => box.locator('.line').last().textContent()).toBe('line 44');
    await expect.poll(fromBottom).toBeLessThanOrEqual(4);

    // Scrolled up to read, the box stays put as lines come.
    await box.evaluate((el) => (el.scrollTop = 100));
    await emit(page, lines(45, 5));
    await expect.poll(() => box.locator('.line').last().textContent()).toBe('line 49');
    expect(await box.evaluate((el) => el.scrollTop)).toBe(100);
  });
});

describe('figures', () => {
  for (const size of [
    { width: 1440, height: 900 },
    { width: 1024, height: 700 },
  ]) {
    it(`a board's best bid, spread and best ask stay apart for a coin under 0.0001 at ${size.width} px`, async () => {
      const { page } = await open({ viewport: size });
      await sidebarItem(page, 'boards').click();
      const spread = view(page, 'boards').locator('[data-testid=board][data-symbol=PEPE]').getByTestId('board-spread');
      await spread.locator('.bid').filter({ hasText: /^0\.0000\d+$/ }).waitFor();
      const boxes = await spread.locator('span').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
      const row = await spread.evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
      for (let i = 1; i < boxes.length; i++) {
        const [a, b] = [boxes[i - 1], boxes[i]];
        const sameLine = a.top < b.bottom && b.top < a.bottom;
        if (sameLine) expect(b.left - a.right).toBeGreaterThanOrEqual(6);
      }
      for (const b of boxes) expect(b.right).toBeLessThanOrEqual(row.right + 0.5);
    });
  }

  it('the bar-size headers keep their case: a minute is "1m", a month "1M"', async () => {
    const { page } = await open();
    for (const id of ['timeframes', 'rsi']) {
      await sidebarItem(page, id).click();
      const head = view(page, id).locator('.row.head');
      await head.waitFor();
      const shown = await head.innerText();
      expect(shown).toContain('1m');
      expect(shown).toContain('1M');
    }
    await sidebarItem(page, 'monthly').click();
    const month = view(page, 'monthly').locator('th').nth(1);
    await month.waitFor();
    expect(await month.innerText()).toMatch(/^[A-Z][a-z]{2} \d{2}$/);
  });
});
