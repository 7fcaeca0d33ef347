// The page in a narrow window (1024 × 700): nothing a trader needs is clipped or hidden behind
// another layer, and the sidebar and the home view keep their places.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { browserSuite, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const viewport = { width: 1024, height: 700 };

const box = async (loc: Locator) => {
  const b = await loc.boundingBox();
  if (!b) throw new Error('not laid out');
  return b;
};

/** The element a click at the centre of `loc`, scrolled into view, would reach is `loc` or inside it. */
const reachable = (loc: Locator) =>
  loc.evaluate((el) => {
    // The view area is shorter while signal toasts show; what it scrolls to must not be covered.
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === el || el.contains(hit));
  });

const overflows = (loc: Locator) => loc.evaluate((el) => el.scrollWidth > el.clientWidth + 1);

describe('a 1024 × 700 window', () => {
  it('keeps every price grouping of small coins reachable and the venue quotes inside their panel', async () => {
    const { page } = await open({ viewport });
    await sidebarItem(page, 'orderbook').click();
    const v = view(page, 'orderbook');
    for (const symbol of ['ADA', 'DOGE', 'TRX', 'XRP']) {
      await v.getByTestId('book-symbols').locator(`[data-symbol="${symbol}"]`).click();
      const group = v.getByTestId('ladder-group');
      await expect.poll(() => group.locator('button').count()).toBe(7);
      const panel = await box(v.getByTestId('ladder'));
      for (const button of await group.locator('button').all()) {
        const b = await box(button);
        expect(b.x + b.width, `${symbol} ${await button.textContent()}`).toBeLessThanOrEqual(panel.x + panel.width + 0.5);
        expect(await reachable(button), `${symbol} ${await button.textContent()}`).toBe(true);
      }
      const quotes = v.getByTestId('venue-quotes');
      await quotes.waitFor();
      expect(await overflows(quotes), symbol).toBe(false);
    }
  });

  it('opens the command palette above the mascot dialog', async () => {
    const { page } = await open({ viewport });
    await page.getByTestId('mascot-card').click();
    await page.getByRole('dialog', { name: 'Market mascot' }).waitFor();
    await page.keyboard.press('Control+k');
    const input = page.getByRole('dialog', { name: 'Command palette' }).locator('input');
    await input.waitFor();
    expect(await reachable(input)).toBe(true);
    expect(await reachable(page.getByRole('dialog', { name: 'Command palette' }).locator('button.entry').first())).toBe(true);
  });

  it('has the mascot under the brand and the venue strip beside the crypto tiles', async () => {
    const { page } = await open({ viewport });
    const sidebar = page.locator('nav.sidebar');
    const [brand, mascot, search] = await Promise.all([
      box(sidebar.locator('.brand')),
      box(sidebar.getByTestId('mascot-card')),
      box(sidebar.locator('button.search')),
    ]);
    expect(mascot.y).toBeGreaterThanOrEqual(brand.y + brand.height);
    expect(mascot.y + mascot.height).toBeLessThanOrEqual(search.y);

    const dash = view(page, 'dashboard');
    const [tiles, strip] = await Promise.all([box(dash.getByTestId('crypto-tiles')), box(dash.getByTestId('exchange-strip'))]);
    expect(strip.x).toBeGreaterThanOrEqual(tiles.x + tiles.width);
    expect(Math.abs(strip.y - tiles.y)).toBeLessThan(4);
    await shot(page, 'dashboard');
    await sidebarItem(page, 'orderbook').click();
    await view(page, 'orderbook').getByTestId('ladder').waitFor();
    await shot(page, 'orderbook');
  });
});

// Screenshots for a look by eye, when asked for.
async function shot(page: Page, name: string) {
  const dir = process.env.VORLAN_E2E_SHOTS;
  if (dir) await page.screenshot({ path: `${dir}/narrow-${name}.png` });
}
