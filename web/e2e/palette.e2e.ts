// Preview mode: the command palette.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, sidebarItem, view } from './harness';

const { open, server } = browserSuite({ beforeAll, afterAll, afterEach });

describe('command palette', () => {
  const dialog = (page: Page) => page.getByRole('dialog', { name: 'Command palette' });
  const labels = (page: Page) => dialog(page).locator('.entry .label').allTextContents();
  const selected = (page: Page) => dialog(page).locator('.entry.selected .label').textContent();

  it('opens with Ctrl+K on the first 12 views and closes with Escape, the backdrop or Ctrl+Shift+K', async () => {
    const { page } = await open();
    await page.keyboard.press('Control+k');
    await dialog(page).waitFor();
    expect(await labels(page)).toHaveLength(12);
    expect(await dialog(page).locator('input').evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });

    await page.getByTitle('Search tabs and coins').click();
    await dialog(page).waitFor();
    await page.mouse.click(10, 890);
    await dialog(page).waitFor({ state: 'detached' });

    await page.keyboard.press('Control+Shift+K');
    await dialog(page).waitFor();
    await page.keyboard.press('Control+Shift+K');
    await dialog(page).waitFor({ state: 'detached' });
  });

  it('ranks a coin first, wraps the selection with the arrows and opens the chosen coin on the chart', async () => {
    const { page } = await open();
    await page.keyboard.press('Control+k');
    const input = dialog(page).locator('input');
    await input.fill('link');
    expect((await labels(page))[0]).toBe('LINK chart');
    await input.fill('abcd');
    expect(await labels(page)).toStrictEqual(['ABCD chart']);
    await input.fill('zzzz-');
    await dialog(page).getByText('No match').waitFor();

    await input.fill('flow');
    const all = await labels(page);
    expect(await selected(page)).toBe(all[0]);
    await page.keyboard.press('ArrowUp');
    expect(await selected(page)).toBe(all.at(-1));
    await page.keyboard.press('ArrowDown');
    expect(await selected(page)).toBe(all[0]);

    await input.fill('sol');
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    await view(page, 'chart').waitFor();
  });

  it('clears the query between openings', async () => {
    const { page } = await open();
    await page.keyboard.press('Control+k');
    await dialog(page).locator('input').fill('news');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+k');
    expect(await dialog(page).locator('input').inputValue()).toBe('');
  });

  // A pointer left resting where the rows appear: the list drawn under it selects nothing, only a move does.
  it.each([
    { query: 'movers', opens: 'movers' },
    { query: 'eth', opens: 'chart' },
  ])('opens the top match for $query under a resting pointer', async ({ query, opens }) => {
    const { page } = await open({ viewport: { width: 1024, height: 700 } });
    await page.keyboard.press('Control+k');
    const rows = dialog(page).locator('.entry');
    const fourth = (await rows.nth(3).boundingBox())!;
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    await page.mouse.move(fourth.x + fourth.width / 2, fourth.y + fourth.height / 2);

    await page.keyboard.press('Control+k');
    await rows.nth(3).waitFor();
    // The rows are drawn and hit-tested under the still pointer before the query is typed.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await selected(page)).toBe((await labels(page))[0]);
    await dialog(page).locator('input').pressSequentially(query);
    const top = (await labels(page))[0];
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await selected(page)).toBe(top);
    await page.keyboard.press('Enter');
    await view(page, opens).waitFor();
    if (opens === 'chart') expect(await view(page, 'chart').textContent()).toContain('ETH');

    // A real move still selects the row under the pointer.
    await page.keyboard.press('Control+k');
    await rows.nth(3).waitFor();
    await page.mouse.move(fourth.x + fourth.width / 2 + 20, fourth.y + fourth.height / 2);
    expect(await selected(page)).toBe((await labels(page))[3]);
  });
});
