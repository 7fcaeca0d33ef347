// The chart view on preview data: it draws, the overlay switches stick across a reload, the
// interval switch reloads, and the side panels fill in. Also prints the draw timings.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, readKeys, sidebarItem, view } from './harness';
import { inkedShare as inkedChart, numberIn, openView } from './chartViews';
import { traced, type TraceEvent } from './viewCost';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const inkedShare = (page: Page) => inkedChart(page, 'chart-host');

const chartView = (page: Page) => page.getByTestId('chart-view');
const lastClose = (page: Page) => page.getByTestId('chart-stats').locator('span').first().textContent();

describe('chart view', () => {
  it('draws candles and the side panels on preview data', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'chart').click();
    await expect.poll(() => inkedShare(page), { timeout: 10_000, interval: 20 }).toBeGreaterThan(0.02);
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

  it("loads the new coin's whale prints and depth around its own price after a switch", async () => {
    const { page, view: v, pageErrors } = await openView(open, 'chart');
    const heaviest = () =>
      v.getByTestId('whale-card').locator('p', { hasText: 'Heaviest whale price' }).allTextContents().then((t) => t[0] ?? null);
    await expect.poll(heaviest, { timeout: 15_000 }).toMatch(/\d/);
    const btc = numberIn(await lastClose(page));
    await v.locator('.coin-btn', { hasText: 'ETH' }).click();
    await expect.poll(async () => numberIn(await lastClose(page)), { timeout: 10_000 }).toBeLessThan(btc / 5);
    const eth = numberIn(await lastClose(page));
    // The prints sit within a couple of percent of the price they were built around.
    await expect.poll(async () => Math.abs(numberIn(await heaviest()) / eth - 1), { timeout: 15_000 }).toBeLessThan(0.03);
    await expect.poll(() => v.getByTestId('depth-card').textContent(), { timeout: 10_000 }).toContain('demo data');
    const clusterPrices = await v.getByTestId('depth-card').locator('.cluster:not(.now) > span:nth-child(2)').allTextContents();
    for (const t of clusterPrices) expect(Math.abs(numberIn(t) / eth - 1)).toBeLessThan(0.12);
    expect(pageErrors).toEqual([]);
  });
});

describe('chart view side panel', () => {
  it('moves the points of interest without measuring the layout while their order stays', async () => {
    const { page, pageErrors } = await open();
    await sidebarItem(page, 'chart').click();
    const rows = chartView(page).getByTestId('poi-card').locator('.poi:not(.now)');
    await expect.poll(() => rows.count(), { timeout: 15_000 }).toBeGreaterThan(1);
    // Each batch of changes the card takes (one observer call) is a record: its text changes, its
    // moved rows, and the layout reads since the batch before. A record counts as steady when it
    // and the one before moved nothing, so a read a move leaves for a later frame is not its.
    type Step = { measured: number; moved: number; texts: number };
    await page.evaluate(() => {
      const w = window as unknown as { __poi: Step[] };
      w.__poi = [];
      let measured = 0;
      const rect = Element.prototype.getBoundingClientRect;
      Element.prototype.getBoundingClientRect = function () {
        if (this.classList.contains('poi')) measured++;
        return rect.call(this);
      };
      new MutationObserver((list) => {
        const step = { measured, moved: 0, texts: 0 };
        measured = 0;
        for (const m of list) {
          if (m.type === 'childList' && [...m.addedNodes, ...m.removedNodes].some((n) => (n as Element).classList?.contains('poi'))) step.moved++;
          if (m.type === 'characterData') step.texts++;
        }
        if (w.__poi.length < 500) w.__poi.push(step);
      }).observe(document.querySelector('[data-testid="poi-card"]')!, { subtree: true, childList: true, characterData: true });
    });
    const steady = () =>
      page.evaluate(() =>
        (window as unknown as { __poi: Step[] }).__poi.filter((s, i, all) => i > 0 && s.texts > 0 && s.moved === 0 && all[i - 1].moved === 0),
      );
    // The preview's candles step every 1.2 s and the distances follow the price; now and then a zone
    // changes places, and the rows move. A step that only changed distances measured nothing.
    await expect.poll(async () => (await steady()).length, { timeout: 30_000 }).toBeGreaterThan(0);
    for (const s of await steady()) expect(s).toStrictEqual({ measured: 0, moved: 0, texts: expect.any(Number) });
    expect(pageErrors).toEqual([]);
  });
});

// ---- timings ----
// Wall times on a shared machine swing with its load, so each figure also comes with the
// renderer main thread's own CPU time, summed from a trace of its tasks.

/** Per window [mark a, mark b]: wall ms, main-thread CPU ms, and the CPU of animation frames (chart paint). */
function windows(events: TraceEvent[], pairs: [string, string][]) {
  const markTs = (name: string) => events.find((e) => e.name === name)?.ts;
  const pid = events.find((e) => e.name === pairs[0][0])?.pid;
  const mainTid = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args?.name === 'CrRendererMain')?.tid;
  const tasks = events.filter((e) => e.pid === pid && e.tid === mainTid && e.ph === 'X');
  return pairs.map(([a, b]) => {
    const from = markTs(a) ?? 0;
    const to = markTs(b) ?? 0;
    const inside = (e: TraceEvent) => e.ts >= from && e.ts < to;
    const cpu = (name: string) => tasks.filter((e) => e.name === name && inside(e)).reduce((s, e) => s + (e.tdur ?? 0), 0) / 1000;
    return { wall: (to - from) / 1000, cpu: cpu('RunTask'), frames: cpu('FireAnimationFrame') };
  });
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fmt = (v: number) => v.toFixed(1);

/** In the page: true once the candle pane shows candle-coloured pixels in a strip across the chart. */
function candlesDrawn(): boolean {
  for (const c of document.querySelectorAll<HTMLCanvasElement>('[data-testid="chart-host"] canvas')) {
    if (c.width < 100 || c.height < 100) continue;
    const x = Math.floor(c.width * 0.6);
    const d = c.getContext('2d')?.getImageData(x, 0, 16, c.height).data;
    if (!d) continue;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] < 250) continue;
      const bull = Math.abs(d[i] - 45) + Math.abs(d[i + 1] - 212) + Math.abs(d[i + 2] - 191) < 24;
      const bear = Math.abs(d[i] - 251) + Math.abs(d[i + 1] - 113) + Math.abs(d[i + 2] - 133) < 24;
      if (bull || bear) return true;
    }
  }
  return false;
}

describe('chart view timings', () => {
  it('prints the time to the first candles and the redraw times with every overlay on', async () => {
    const { page, pageErrors } = await open();
    await page.locator('nav.sidebar').waitFor();
    await page.waitForTimeout(1500);
    const rounds = 12;
    const { events } = await traced(page, async () => {
      await page.evaluate(async (probe) => {
        const drawn = new Function(`return (${probe})()`) as () => boolean;
        performance.mark('open');
        // The view's section appears once its chunk has loaded and it mounts.
        const seen = new MutationObserver(() => {
          if (!document.querySelector('[data-testid="chart-view"]')) return;
          performance.mark('mounted');
          seen.disconnect();
        });
        seen.observe(document.body, { childList: true, subtree: true });
        document.querySelector<HTMLButtonElement>('nav.sidebar button.item[data-view="chart"]')!.click();
        const deadline = performance.now() + 60_000;
        while (!drawn() && performance.now() < deadline) await new Promise((ok) => requestAnimationFrame(ok));
        performance.mark('drawn');
      }, candlesDrawn.toString());
      // Every overlay on, then the page left to settle.
      const patterns = page.locator('[data-key="patterns"]');
      if (!(await patterns.getAttribute('class'))?.includes('on')) await patterns.click();
      await page.waitForTimeout(3000);
      await page.evaluate(async (n) => {
        const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        const pause = () => new Promise((ok) => setTimeout(ok, 250));
        // The same two frames with nothing done: what the page spends meanwhile anyway.
        for (let i = 0; i < n; i++) {
          performance.mark(`idle-${i}`);
          await frames();
          performance.mark(`idle-${i}-end`);
          await pause();
        }
        for (const key of ['vwap', 'poi']) {
          const chip = document.querySelector<HTMLButtonElement>(`[data-key="${key}"]`)!;
          for (let i = 0; i < n; i++) {
            performance.mark(`${key}-${i}`);
            chip.click();
            await frames();
            performance.mark(`${key}-${i}-end`);
            await pause();
          }
        }
      }, rounds);
      // Panning: a drag across the chart, one mouse move every second frame as a hand would.
      await page.evaluate(async (n) => {
        const r = document.querySelector('[data-testid="chart-host"]')!.getBoundingClientRect();
        const x = r.left + r.width * 0.5;
        const y = r.top + r.height * 0.5;
        const target = document.elementFromPoint(x, y)!;
        const fire = (type: string, cx: number) =>
          target.dispatchEvent(
            new MouseEvent(type, { bubbles: true, cancelable: true, view: window, clientX: cx, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1 }),
          );
        fire('mousedown', x);
        for (let i = 0; i < n; i++) {
          performance.mark(`pan-${i}`);
          fire('mousemove', x - (i + 1) * 8);
          await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
          performance.mark(`pan-${i}-end`);
        }
        fire('mouseup', x - n * 8);
      }, rounds);
    });
    const [first, loading, drawing] = windows(events, [['open', 'drawn'], ['open', 'mounted'], ['mounted', 'drawn']]);
    const summary = (name: string) => {
      const w = windows(events, Array.from({ length: rounds }, (_, i): [string, string] => [`${name}-${i}`, `${name}-${i}-end`]));
      return `wall median ${fmt(median(w.map((x) => x.wall)))} ms (max ${fmt(Math.max(...w.map((x) => x.wall)))}), ` +
        `main-thread CPU median ${fmt(median(w.map((x) => x.cpu)))} ms, of it animation frames ${fmt(median(w.map((x) => x.frames)))} ms`;
    };
    const layerMs = await page.getByTestId('chart-layer').getAttribute('data-draw-ms');
    console.log(
      [
        `chart: first candles ${fmt(first.wall)} ms from the click (main-thread CPU ${fmt(first.cpu)} ms): ` +
          `${fmt(loading.wall)} ms until the view is in the document (CPU ${fmt(loading.cpu)} ms: the chunk's load and run), ` +
          `${fmt(drawing.wall)} ms from there to the candles (CPU ${fmt(drawing.cpu)} ms, of it animation frames ${fmt(drawing.frames)} ms)`,
        `chart: two frames with nothing done: ${summary('idle')}`,
        `chart: VWAP toggle to the second frame: ${summary('vwap')}`,
        `chart: POI toggle to the second frame: ${summary('poi')}`,
        `chart: pan step to the second frame: ${summary('pan')}`,
        `chart: drawing layer ${layerMs} ms`,
      ].join('\n'),
    );
    expect(first.wall).toBeGreaterThan(0);
    expect(pageErrors).toEqual([]);
  }, 180_000);
});

describe('what the page asks the shell for, view by view', () => {
  it('reads the panels\' series while a panel shows them, the chart its shown spot series, the biases while Timeframes is open, the CVD while Order book is, the live footprint of the coin Order flow shows, and the prices the dashboard shows', async () => {
    const { page, pageErrors } = await open({ shell: { get_candle_history: [] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    const coins = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC'];
    const series = (...intervals: string[]) => coins.flatMap((c) => intervals.map((iv) => `${c}/${iv}`)).sort();
    const boot: string[] = [];
    // The panels' history is fetched at boot; their live candles are read only while a panel shows them.
    await sidebarItem(page, 'movers').click();
    await view(page, 'movers').waitFor();
    await expect.poll(() => readKeys(page, 'candle')).toStrictEqual(series('1h', '1d'));
    await sidebarItem(page, 'monthly').click();
    await view(page, 'monthly').waitFor();
    await expect.poll(() => readKeys(page, 'candle')).toStrictEqual(series('1M'));
    await sidebarItem(page, 'dashboard').click();
    await view(page, 'dashboard').waitFor();
    await expect.poll(() => readKeys(page, 'candle')).toStrictEqual(boot);
    expect(await readKeys(page, 'timeframe-bias')).toStrictEqual([]);
    expect(await readKeys(page, 'cvd')).toStrictEqual([]);
    const tiles = ['BTC', 'ETH', 'SOL', 'ADA', 'DOGE', 'XMR', 'PEPE', 'BNB', 'XRP', 'TRX', 'HYPE', 'ZEC', 'AAPL', 'MSFT', 'NVDA', 'TSLA', 'SPY', 'GOLD', 'SILVER', 'OIL'];
    expect(await readKeys(page, 'price-composite')).toStrictEqual([...tiles].sort());

    await sidebarItem(page, 'chart').click();
    // Bitcoin's price stays read everywhere: the market-hours strip and the mascot show it.
    await expect.poll(() => readKeys(page, 'price-composite')).toStrictEqual(['BTC']);
    const chart = view(page, 'chart');
    await chart.getByRole('button', { name: 'Spot', exact: true }).click();
    await chart.getByTestId('intervals').getByRole('button', { name: '5m', exact: true }).click();
    const extra = async () => (await readKeys(page, 'candle')).filter((k) => !boot.includes(k));
    await expect.poll(extra).toStrictEqual([expect.stringMatching(/^[A-Z0-9]+\/5m$/)]);
    await chart.getByTestId('intervals').getByRole('button', { name: '15m', exact: true }).click();
    await expect.poll(extra).toStrictEqual([expect.stringMatching(/^[A-Z0-9]+\/15m$/)]);
    // Perp candles come from a poll, not the events.
    await chart.getByRole('button', { name: 'Perp', exact: true }).click();
    await expect.poll(extra).toStrictEqual([]);

    await sidebarItem(page, 'timeframes').click();
    await view(page, 'timeframes').waitFor();
    await expect.poll(() => readKeys(page, 'timeframe-bias')).toStrictEqual([...coins].sort());
    await sidebarItem(page, 'orderbook').click();
    await expect.poll(() => readKeys(page, 'cvd')).toHaveLength(1);
    expect(await readKeys(page, 'cvd')).toStrictEqual(await readKeys(page, 'orderbook-aggregate'));
    expect(await readKeys(page, 'orderflow-live')).toStrictEqual([]);
    // Order flow reads the live bars of the coin it shows, and follows a change of coin.
    await sidebarItem(page, 'orderflow').click();
    await expect.poll(() => readKeys(page, 'orderflow-live')).toHaveLength(1);
    const flow = view(page, 'orderflow');
    await flow.getByTestId('of-symbols').getByRole('button', { name: /SOL$/ }).click();
    await expect.poll(() => readKeys(page, 'orderflow-live')).toStrictEqual(['SOL']);
    await sidebarItem(page, 'glossary').click();
    await expect.poll(() => readKeys(page, 'timeframe-bias')).toStrictEqual([]);
    await expect.poll(() => readKeys(page, 'cvd')).toStrictEqual([]);
    await expect.poll(() => readKeys(page, 'orderflow-live')).toStrictEqual([]);
    expect(await readKeys(page, 'candle')).toStrictEqual(boot);
    expect(pageErrors).toStrictEqual([]);
  });
});
