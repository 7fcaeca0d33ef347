// The news view and live coverage, in preview mode and against a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, invocations, opened, sidebarItem, view, COST_SECONDS } from './harness';
import { traced } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const booted = (page: Page) => page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
const tabCount = (page: Page, tab: string) => view(page, 'news').locator(`button[data-tab="${tab}"] .count`).textContent();
const headline = (id: string, category: string, source: string, title: string, ago: number, link = `https://example.org/${id}`) => ({
  id,
  title,
  link,
  source,
  category,
  publishedAt: Date.now() - ago,
});

describe('news view in preview', () => {
  it('counts each tab, filters by source, and runs the keyword form on the preview list', { timeout: 120_000 }, async () => {
    const { page, pageErrors } = await open();
    // Preview headlines arrive now and then at random; a seeded random and a fast clock bring the same handful each run.
    await page.addInitScript(() => {
      let x = 7;
      Math.random = () => (x = (x * 1664525 + 1013904223) % 4294967296) / 4294967296;
    });
    await page.clock.install();
    await page.reload();
    await sidebarItem(page, 'news').click();
    const v = view(page, 'news');
    await v.getByText('No news yet.').waitFor();
    await page.clock.runFor(90_000);
    await expect.poll(() => tabCount(page, 'all').then(Number)).toBeGreaterThan(3);

    const counts: Record<string, number> = {};
    for (const tab of ['all', 'crypto', 'markets', 'policy', 'world', 'ostrel']) counts[tab] = Number(await tabCount(page, tab));
    expect(counts.all).toBe(counts.crypto + counts.markets + counts.policy + counts.world + counts.ostrel);
    for (const tab of ['all', 'markets']) {
      await v.locator(`button[data-tab="${tab}"]`).click();
      expect(await v.locator('.row').count()).toBe(Math.min(40, counts[tab]));
      expect(await v.getByTestId('source-filter').locator('option').first().textContent()).toBe(`All sources (${counts[tab]})`);
    }

    await v.locator('button[data-tab="all"]').click();
    const names = (await v.getByTestId('source-filter').locator('option').allTextContents()).slice(1);
    expect(names).toStrictEqual([...names].sort((a, b) => a.localeCompare(b)));
    await v.getByTestId('source-filter').selectOption(names[0]);
    const metas = await v.locator('.row .meta').allTextContents();
    expect(metas.length).toBeGreaterThan(0);
    // Preview headlines carry date texts: every row still shows an age.
    for (const m of metas) expect(m).toMatch(new RegExp(`^${names[0]} · \\d+[smh]$`));

    const input = v.getByTestId('keyword-input');
    await input.fill('  ETF  ');
    await v.getByRole('button', { name: '+ Add' }).click();
    const chips = v.getByTestId('keyword-chip');
    await chips.getByRole('button', { name: 'ETF', exact: true }).waitFor();
    expect(await input.inputValue()).toBe('');
    await v.getByText('A match sends a Telegram alert (see Settings → "News keyword matches") whether or not this tab is open.').waitFor();

    await input.fill('   ');
    await v.getByRole('button', { name: '+ Add' }).click();
    await page.waitForTimeout(200);
    expect(await chips.count()).toBe(1);
    expect(await v.getByTestId('keyword-status').count()).toBe(0);

    const chip = chips.first().locator('.kw');
    expect(await chip.getAttribute('title')).toBe('Enabled — click to mute');
    await chip.click();
    await expect.poll(() => chip.getAttribute('title')).toBe('Muted — click to enable');
    expect(await chips.first().getAttribute('class')).toContain('off');
    await chip.click();
    await expect.poll(() => chip.getAttribute('title')).toBe('Enabled — click to mute');
    await chips.first().getByTitle('Stop tracking').click();
    await expect.poll(() => chips.count()).toBe(0);
    expect(await v.getByText('A match sends a Telegram alert', { exact: false }).count()).toBe(0);
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('news view in the shell', () => {
  it('shows the tabs, health, highlight and a refused duplicate, and opens headlines through the shell', async () => {
    const { page, context, pageErrors } = await open({
      shell: { get_candle_history: [], list_news_keywords: [{ id: 'k1', keyword: 'sec', enabled: true }] },
      rejects: { add_news_keyword: 'Already watching that keyword' },
    });
    await booted(page);
    await emit(page, [
      ['news', headline('c1', 'crypto', 'Chain Daily', 'SEC sues exchange', 300_000)],
      ['news', headline('c2', 'crypto', 'Chain Daily', 'Bitcoin holds for a second week', 480_000)],
      ['news', headline('c3', 'crypto', 'Alpha Wire', 'Stablecoin supply grows', 180_000)],
      ['news', headline('m1', 'markets', 'Market Desk', 'Yields edge lower', 10_000)],
      ['news', headline('m2', 'markets', 'Market Desk', 'Oil steadies', 20_000)],
      ['news', headline('p1', 'policy', 'Policy Watch', 'Hostile link', 5_000, 'javascript:alert(1)')],
      ['news', headline('w1', 'world', 'World Report', 'Summit opens', 40_000)],
      [
        'news-status',
        {
          checkedAt: Date.now(),
          sources: [
            { source: 'Chain Daily', category: 'crypto', ok: true, error: null, items: 25, new: 2 },
            { source: 'Broken Feed', category: 'world', ok: false, error: 'HTTP 503' },
          ],
        },
      ],
    ]);
    await sidebarItem(page, 'news').click();
    const v = view(page, 'news');
    await v.locator('.row').first().waitFor();

    const counts = [];
    for (const tab of ['all', 'crypto', 'markets', 'policy', 'world', 'ostrel']) counts.push(await tabCount(page, tab));
    expect(counts).toStrictEqual(['7', '3', '2', '1', '1', '0']);
    // Crypto first, newest first.
    expect(await v.locator('.row .title').allTextContents()).toStrictEqual(['Stablecoin supply grows', 'SEC sues exchange', 'Bitcoin holds for a second week']);
    expect(await v.locator('.row .meta').allTextContents()).toStrictEqual(['Alpha Wire · 3m', 'Chain Daily · 5m', 'Chain Daily · 8m']);

    // "sec" highlights inside "second" too.
    const matched = v.locator('.row.matched');
    expect(await matched.locator('.title').allTextContents()).toStrictEqual(['SEC sues exchange', 'Bitcoin holds for a second week']);
    expect(await matched.first().locator('.bell').getAttribute('title')).toBe('Matches tracked keyword: sec');

    // A source of another tab is dropped when the tab no longer has it.
    await v.locator('button[data-tab="all"]').click();
    await v.getByTestId('source-filter').selectOption('World Report');
    expect(await v.locator('.row .title').allTextContents()).toStrictEqual(['Summit opens']);
    await v.locator('button[data-tab="crypto"]').click();
    expect(await v.getByTestId('source-filter').inputValue()).toBe('');
    expect(await v.locator('.row').count()).toBe(3);
    await v.getByTestId('news-search').fill('  zzz ');
    await v.getByText('No headlines match.').waitFor();
    await v.getByTestId('news-search').fill('');

    // Feed health.
    const health = v.getByTestId('feed-health');
    expect(await health.textContent()).toBe('1/2 sources live');
    expect(await health.locator('.dot').getAttribute('class')).toContain('warn');
    await health.click();
    const list = v.getByTestId('source-list');
    expect(await list.locator('li').allTextContents()).toStrictEqual(['● Chain Daily', '○ Broken Feed']);
    expect(await list.locator('li.failing').getAttribute('title')).toBe('HTTP 503');
    expect(await list.locator('li').first().getAttribute('title')).toBe('25 items in feed');

    // The back end refuses a duplicate: its text is the status and the input stays.
    await v.getByTestId('keyword-input').fill(' sec ');
    await v.getByRole('button', { name: '+ Add' }).click();
    await expect.poll(() => v.getByTestId('keyword-status').textContent()).toBe('Already watching that keyword');
    expect(await v.getByTestId('keyword-input').inputValue()).toBe(' sec ');
    expect((await invocations(page)).filter((c) => c.cmd === 'add_news_keyword').map((c) => c.args)).toStrictEqual([{ keyword: 'sec' }]);

    // Headline links go to the shell's opener; the window stays on the page.
    const before = page.url();
    await v.locator('.row a', { hasText: 'SEC sues exchange' }).click();
    await expect.poll(() => opened(page)).toStrictEqual(['https://example.org/c1']);
    expect(page.url()).toBe(before);
    expect(context.pages()).toHaveLength(1);
    // A feed's script link is text, not a link.
    await v.locator('button[data-tab="policy"]').click();
    expect(await v.locator('.row a').count()).toBe(0);
    expect(await v.locator('.row .title').textContent()).toBe('Hostile link');
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('live coverage', () => {
  it('embeds the chosen channel in a sandboxed lazy frame that reaches nothing, with the macro grid, FOMC line and bills', async () => {
    const { page, blocked, pageErrors } = await open();
    await page.clock.install({ time: new Date('2026-03-16T10:00:00Z') });
    await page.reload();
    await sidebarItem(page, 'livecoverage').click();
    const v = view(page, 'livecoverage');
    const frame = v.getByTestId('stream-frame');
    await frame.waitFor();
    expect(await frame.getAttribute('src')).toBe('https://www.youtube.com/embed/live_stream?channel=UCIALMKvObZNtJ6AmdCLP7Lg&autoplay=0');
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    expect(await frame.getAttribute('loading')).toBe('lazy');
    expect(await frame.getAttribute('title')).toBe('Live stream');
    await expect.poll(() => blocked.some((u) => u.startsWith('https://www.youtube.com/embed/live_stream'))).toBe(true);

    await v.locator('button[data-channel="coindesk"]').click();
    await expect.poll(() => frame.getAttribute('src')).toBe('https://www.youtube.com/embed/live_stream?channel=UC7TghOL755nBk7HelHoi9LQ&autoplay=0');

    const macro = v.getByTestId('market-macro');
    for (const k of ['BTC Dominance', 'ETH Dominance', 'Total Market Cap', '24h Volume', '24h Change']) await macro.getByText(k, { exact: true }).waitFor();
    expect(await macro.locator('.v-tile .v').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringMatching(/^\d+\.\d%$/), expect.stringMatching(/^\$\d+\.\d\dT$/)]),
    );
    expect(await v.getByTestId('fomc').textContent()).toMatch(/Next FOMC Meeting.*Mar 17, 2026 – Mar 18, 2026 · tomorrow · press conference/);

    const bills = v.getByTestId('legislation');
    expect(await bills.locator('.b-label').allTextContents()).toStrictEqual(['CLARITY Act (crypto market structure)', 'GENIUS Act (stablecoins)']);
    expect(await bills.locator('a.bill').first().getAttribute('href')).toBe('https://www.congress.gov/bill/119th-congress/house-bill/3633');
    expect(await v.locator('a.quick').count()).toBe(4);
    expect(pageErrors).toStrictEqual([]);
  });
});

describe('news view timings', () => {
  it(`moves rows into place, one in and one out per headline, with 300 stored and one a second for ${COST_SECONDS} s`, { timeout: 240_000 }, async () => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [], list_news_keywords: [] }, motion: true });
    await booted(page);
    const start = Date.now();
    const stored = Array.from({ length: 300 }, (_, i) => ['news', headline(`s${i}`, 'crypto', `Feed ${i % 9}`, `Stored headline ${i}`, 60_000 + i * 1000)] as const);
    await emit(page, stored);
    await sidebarItem(page, 'news').click();
    const v = view(page, 'news');
    await expect.poll(() => v.locator('.row').count()).toBe(40);
    await page.evaluate(() => {
      const list = document.querySelector('[data-testid="headlines"]')!;
      const seen = { added: 0, removed: 0, other: 0 };
      (window as unknown as { __rows: typeof seen }).__rows = seen;
      // An age that moves on writes its own text and nothing else of its row.
      const inAge = (n: Node) => (n.nodeType === Node.TEXT_NODE ? n.parentElement : (n as Element))?.closest('.meta') !== null;
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target === list) {
            seen.added += r.addedNodes.length ? [...r.addedNodes].filter((n) => n.nodeName === 'LI').length : 0;
            seen.removed += r.removedNodes.length ? [...r.removedNodes].filter((n) => n.nodeName === 'LI').length : 0;
          } else if (!inAge(r.target)) seen.other++;
        }
      }).observe(list, { childList: true, subtree: true, characterData: true });
    });
    // The renderer main thread's own CPU time (steadier than wall time on a busy machine), from a trace.
    const mark = (name: string) => page.evaluate((n) => void performance.mark(n), name);
    const idleSeconds = Math.min(10, COST_SECONDS);
    const { events } = await traced(page, async () => {
      await mark('idle');
      await page.waitForTimeout(idleSeconds * 1000);
      await mark('run');
      for (let i = 0; i < COST_SECONDS; i++) {
        await emit(page, [['news', { ...headline(`live${i}`, 'crypto', 'Live Wire', `Live headline ${i}`, 0), publishedAt: Date.now() }]]);
        await page.waitForTimeout(1000);
      }
      await mark('end');
    });
    const rows = await page.evaluate(() => (window as unknown as { __rows: { added: number; removed: number; other: number } }).__rows);
    expect(rows).toStrictEqual({ added: COST_SECONDS, removed: COST_SECONDS, other: 0 });
    expect(await v.locator('.row .title').first().textContent()).toBe(`Live headline ${COST_SECONDS - 1}`);
    expect(await v.getByRole('button', { name: 'Show more (260 older)' }).count()).toBe(1);

    const at = (name: string) => events.find((e) => e.name === name && e.ph !== 'M')!;
    const pid = at('run').pid;
    const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args?.name === 'CrRendererMain')!.tid;
    const cpu = (from: string, to: string, name = 'RunTask') =>
      events
        .filter((e) => e.pid === pid && e.tid === main && e.ph === 'X' && e.name === name && e.ts >= at(from).ts && e.ts < at(to).ts)
        .reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0), 0) / 1000;
    const run = cpu('run', 'end');
    const idle = cpu('idle', 'run');
    console.log(
      `news: renderer main thread CPU over ${COST_SECONDS} s of one headline a second (300 stored, 40 shown): ${run.toFixed(0)} ms ` +
        `(${(run / COST_SECONDS).toFixed(1)} ms/s; idle with the view open ${(idle / idleSeconds).toFixed(1)} ms/s; ` +
        `paint ${cpu('run', 'end', 'Paint').toFixed(0)} ms, style ${cpu('run', 'end', 'UpdateLayoutTree').toFixed(0)} ms, ` +
        `layout ${cpu('run', 'end', 'Layout').toFixed(0)} ms); ` +
        `rows added ${rows.added}, removed ${rows.removed}, other row mutations ${rows.other}; test ${((Date.now() - start) / 1000).toFixed(0)} s`,
    );
    expect(pageErrors).toStrictEqual([]);
  });
});
