// Main-thread cost of the timeframe grid and the RSI panel left open on the preview page while the
// sample feeds stream, against a view that reads none of those stores.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { COST_SECONDS, browserSuite, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const WINDOW_MS = COST_SECONDS * 1000;
const METRICS = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'] as const;
/** Milliseconds in the window: main-thread task times, and the CPU time of the renderer processes. */
type Cost = Record<(typeof METRICS)[number] | 'rendererCpu', number>;

async function costWhileOpen(page: Page, id: string): Promise<Cost> {
  await sidebarItem(page, id).click();
  await view(page, id).waitFor();
  // The entrance animation and the chunk's first draw are not part of the steady cost.
  await page.waitForTimeout(1500);
  const cdp = await page.context().newCDPSession(page);
  const system = await page.context().browser()!.newBrowserCDPSession();
  await cdp.send('Performance.enable');
  // CPU time does not grow while the process waits for a core, so it holds up better on a busy machine.
  const read = async (): Promise<Record<string, number>> => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const { processInfo } = (await system.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; cpuTime: number }[] };
    const rendererCpu = processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
    return { ...Object.fromEntries(metrics.map((m) => [m.name, m.value])), rendererCpu };
  };
  const before = await read();
  await page.waitForTimeout(WINDOW_MS);
  const after = await read();
  await cdp.detach();
  await system.detach();
  return Object.fromEntries([...METRICS, 'rendererCpu' as const].map((k) => [k, Math.round((after[k] - before[k]) * 1000)])) as Cost;
}

describe('panel cost', () => {
  it(`keeps the timeframe grid and the RSI panel cheap over ${COST_SECONDS} s of streaming sample data`, async () => {
    const { page } = await open();
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const baseline = await costWhileOpen(page, 'glossary');
    const timeframes = await costWhileOpen(page, 'timeframes');
    const rsi = await costWhileOpen(page, 'rsi');
    // Milliseconds of main-thread time in each window.
    console.log(JSON.stringify({ windowMs: WINDOW_MS, baseline, timeframes, rsi }));
    for (const cost of [timeframes, rsi]) expect(cost.rendererCpu - baseline.rendererCpu).toBeLessThan(0.1 * WINDOW_MS);
  }, 150_000);
});
