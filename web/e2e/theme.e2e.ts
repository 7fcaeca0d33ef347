// Preview mode: the colour theme across reloads.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite } from './harness';

const { open, server } = browserSuite({ beforeAll, afterAll, afterEach });

describe('theme', () => {
  const cssVar = (page: Page, name: string) =>
    page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

  it('applies a stored theme after a reload and keeps it stored', async () => {
    const { page } = await open();
    expect(await cssVar(page, '--accent-brand')).toBe('#7c6cf6');
    const midnight = await page.evaluate(() => {
      const theme = { presetId: 'midnight', colors: { '--accent-brand': '#5b8def', '--bg-void': '#060a14' } };
      localStorage.setItem('vorlan-theme-v1', JSON.stringify(theme));
      return theme;
    });
    await page.reload();
    await expect.poll(() => cssVar(page, '--accent-brand')).toBe('#5b8def');
    expect(await cssVar(page, '--bg-void')).toBe('#060a14');
    // Colours the stored theme lacks keep the style sheet's values.
    expect(await cssVar(page, '--accent-bull')).toBe('#2dd4bf');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('vorlan-theme-v1')))!)).toStrictEqual(midnight);
  });

  it('starts on the default colours when the stored theme is unreadable', async () => {
    const { page } = await open();
    await page.evaluate(() => localStorage.setItem('vorlan-theme-v1', '{broken'));
    await page.reload();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('vorlan-theme-v1'))).toContain('"presetId":"default"');
    expect(await cssVar(page, '--accent-brand')).toBe('#7c6cf6');
  });
});
