// The chart view on preview data: it draws, the overlay switches stick across a reload, the
// interval switch reloads, and the side panels fill in. Also prints the draw timings.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, sidebarItem } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

/** Share of non-transparent pixels over the chart library's canvases. */
function inkedShare(page: Page): Promise<number> {
  return page.evaluate(() => {
    const host = document.querySelector('[data-testid="chart-host"]');
    let inked = 0;
    let total = 0;
    for (const c of host?.querySelectorAll('canvas') ?? []) {
      const ctx = (c as HTMLCanvasElement).getContext('2d');
      if (!ctx || c.width === 0 || c.height === 0) continue;
      const data = ctx.getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 16) {
        total++;
        if (data[i] > 0) inked++;
      }
    }
    return total ? inked / total : 0;
  });
}

const chartView = (page: Page) => page.getByTestId('chart-view');
const lastClose = (page: Page) => page.getByTestId('chart-stats').locator('span').first().textContent();

describe('chart view', () => {
  it('draws candles and the side panels on preview data', async () => {
    const { page, pageErrors } = await open();
    const t0 = Date.now();
    await sidebarItem(page, 'chart').click();
    await expect.poll(() => inkedShare(page), { timeout: 10_000, interval: 20 }).toBeGreaterThan(0.02);
    const firstDraw = Date.now() - t0;
    const v = chartView(page);
    expect(await v.getByTestId('chart-stats').textContent()).toMatch(/last.*this candle.*24h high.*24h low.*ATR 14/s);
    const legend = await v.getByTestId('chart-legend').textContent();
    for (const entry of ['key level (strong)', 'POI support', 'whale buy', 'bid cluster', 'POC', 'BOS', 'EMA 50']) expect(legend).toContain(entry);
    await expect.poll(() => v.getByTestId('strategy-panel').textContent(), { timeout: 10_000 }).toContain('Swing strategy · BTC');
    await expect.poll(() => v.getByTestId('backtest-card').count(), { timeout: 15_000 }).toBe(1);
    expect(await v.getByTestId('backtest-card').textContent()).toContain('of 1h bars');
    await expect.poll(() => v.getByTestId('whale-card').textContent(), { timeout: 10_000 }).toContain('demo');
    await expect.poll(() => v.getByTestId('depth-card').textContent(), { timeout: 10_000 }).toContain('demo data');
    // Letters leave a parameter alone; a number is stored as typed.
    await v.getByTestId('settings-toggle').click();
    const highest = v.getByTestId('strategy-settings').locator('label', { hasText: 'Dynamic highest' }).locator('input');
    await highest.fill('200');
    await highest.dispatchEvent('change');
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('vorlan.strategyParams.v1') ?? '{}').maxLev)).toBe(200);
    const stop = v.getByTestId('strategy-settings').locator('label', { hasText: 'Stop (× 1h ATR)' }).locator('input');
    await stop.evaluate((el: HTMLInputElement) => {
      el.type = 'text';
      el.value = 'abc';
      el.dispatchEvent(new Event('change'));
    });
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vorlan.strategyParams.v1') ?? '{}').slAtr)).toBe(4);

    // A frame with every overlay on: toggle one chip back and forth and time the next two frames.
    await v.locator('[data-key="patterns"]').click();
    const frames = await page.evaluate(async () => {
      const chip = document.querySelector<HTMLButtonElement>('[data-key="vwap"]')!;
      const times: number[] = [];
      for (let i = 0; i < 10; i++) {
        const t = performance.now();
        chip.click();
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        times.push(performance.now() - t);
      }
      return times.sort((a, b) => a - b);
    });
    const layerMs = Number(await v.getByTestId('chart-layer').getAttribute('data-draw-ms'));
    console.log(`chart: first candles ${firstDraw} ms; toggle to second frame median ${frames[5].toFixed(1)} ms, max ${frames[9].toFixed(1)} ms; layer draw ${layerMs} ms`);
    expect(pageErrors).toEqual([]);
  }, 120_000);

  it('remembers overlay switches across a reload', async () => {
    const { page } = await open();
    await sidebarItem(page, 'chart').click();
    const chip = chartView(page).locator('[data-key="ema"]');
    await chip.waitFor();
    expect(await chip.getAttribute('class')).toContain('on');
    await chip.click();
    expect(await chip.getAttribute('class')).not.toContain('on');
    await page.reload();
    await sidebarItem(page, 'chart').click();
    const again = chartView(page).locator('[data-key="ema"]');
    await again.waitFor();
    expect(await again.getAttribute('class')).not.toContain('on');
    expect(await chartView(page).locator('[data-key="poi"]').getAttribute('class')).toContain('on');
  });

  it('reloads on an interval switch and follows a coin typed in', async () => {
    const { page } = await open();
    await sidebarItem(page, 'chart').click();
    const v = chartView(page);
    await v.getByTestId('chart-stats').waitFor();
    const before = await lastClose(page);
    await v.getByTestId('intervals').getByRole('button', { name: '1d', exact: true }).click();
    await expect.poll(() => v.getByTestId('chart-stats').textContent()).toContain('24h high');
    await expect.poll(() => lastClose(page)).not.toBe(before);
    await v.getByTestId('intervals').getByRole('button', { name: '1w', exact: true }).click();
    await expect.poll(() => v.getByTestId('chart-stats').textContent()).toContain('this week high');
    const field = v.getByTestId('coin-field');
    await field.fill('pepe!');
    await field.press('Enter');
    await expect.poll(() => v.getByTestId('strategy-panel').textContent(), { timeout: 10_000 }).toContain('Swing strategy · PEPE');
    expect(await field.inputValue()).toBe('');
    await field.fill('!!');
    await field.press('Enter');
    expect(await v.getByTestId('strategy-panel').textContent()).toContain('Swing strategy · PEPE');
    expect(await inkedShare(page)).toBeGreaterThan(0.02);

    // The palette switches the coin while the view is open: the candles follow.
    const pepeClose = await lastClose(page);
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).locator('input').fill('sol');
    await page.keyboard.press('Enter');
    await expect.poll(() => v.getByTestId('strategy-panel').textContent(), { timeout: 10_000 }).toContain('Swing strategy · SOL');
    await expect.poll(() => lastClose(page)).not.toBe(pepeClose);
    expect(await v.locator('.coin-btn.on').textContent()).toContain('SOL');
  });
});
