// Preview mode: the sidebar, lazy views and their failure panel.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, sidebarItem, view } from './harness';

const { open, server } = browserSuite({ beforeAll, afterAll, afterEach });
const shownView = (page: Page) => page.locator('.content section[data-view]').first().getAttribute('data-view');
const chunkRequests = (name: string) => server().requests.filter((p) => new RegExp(`/assets/${name}-[^/]+\\.js$`).test(p)).length;

describe('navigation', () => {
  it('loads each view chunk on first use only and shows it inside the content area', async () => {
    const { page } = await open();
    expect(await shownView(page)).toBe('dashboard');
    const before = chunkRequests('OrderBook');
    await sidebarItem(page, 'orderbook').click();
    await view(page, 'orderbook').getByTestId('book-symbols').waitFor();
    expect(await sidebarItem(page, 'orderbook').getAttribute('aria-current')).toBe('page');
    await sidebarItem(page, 'dashboard').click();
    await view(page, 'dashboard').waitFor();
    await sidebarItem(page, 'orderbook').click();
    await view(page, 'orderbook').waitFor();
    expect(chunkRequests('OrderBook') - before).toBe(1);
  });

  it('folds a group, remembers it across a reload, and keeps it open while it holds the active view', async () => {
    const { page } = await open();
    const heading = page.locator('[data-group=markets] button.heading');
    await heading.click();
    expect(await heading.getAttribute('aria-expanded')).toBe('false');
    expect(await sidebarItem(page, 'movers').count()).toBe(0);
    await page.reload();
    expect(await page.locator('[data-group=markets] button.heading').getAttribute('aria-expanded')).toBe('false');

    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).locator('input').fill('movers');
    await page.keyboard.press('Enter');
    await view(page, 'movers').waitFor();
    expect(await sidebarItem(page, 'movers').count()).toBe(1);
    await sidebarItem(page, 'chart').click();
    await view(page, 'chart').waitFor();
    await expect.poll(() => sidebarItem(page, 'movers').count()).toBe(0);
  });

  it('shows the retry panel for a view chunk that fails to load, and loads it on "Try again"', async () => {
    const failing = [/\/assets\/ChartView-[^/]+\.js$/];
    const { page } = await open({ failing });
    await sidebarItem(page, 'chart').click();
    const panel = page.getByTestId('view-load-failed');
    await panel.getByRole('heading', { name: "This tab couldn't load" }).waitFor();
    expect((await panel.locator('.message').textContent())?.length).toBeGreaterThan(0);

    failing.length = 0;
    await panel.getByRole('button', { name: 'Try again' }).click();
    await view(page, 'chart').getByTestId('overlay-chips').waitFor();
    // The rest of the page kept working meanwhile.
    await sidebarItem(page, 'news').click();
    await view(page, 'news').waitFor();
  });
});
