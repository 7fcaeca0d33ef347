// Main-thread cost of a view held open, for the browser tests that print it: task, script, layout
// and style times, the renderer processes' CPU time, and the view's DOM changes and canvas draws;
// and a timeline trace, for the tests that sum the main thread's own tasks between marks.
import type { Page } from 'playwright-core';
import { sidebarItem, view } from './harness';

const METRICS = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'] as const;
/** Milliseconds in the window, except the counts. */
export type ViewCost = Record<(typeof METRICS)[number] | 'rendererCpu', number> & {
  layouts: number;
  styles: number;
  /** With `counters`: the DOM changes in any view and the canvas clears, from `countDrawsAndChanges`. */
  mutations?: number;
  canvasDraws?: number;
  /** With `viewMutations`: the mutation records of the view's own section. */
  viewMutations?: number;
};

export interface CostOptions {
  /** Awaited once the view shows, before the pause that lets it settle. */
  ready?: () => Promise<unknown>;
  /** Read the page-wide counters that `countDrawsAndChanges` installed at document start. */
  counters?: boolean;
  /** Observe the view's own section through the window. */
  viewMutations?: boolean;
}

/**
 * Counts, from document start, every canvas the page clears or fills (a redraw starts with one of
 * them) and every DOM change inside `section[data-view]`; read through `countsOf`.
 */
export function countDrawsAndChanges() {
  const w = window as unknown as { __draws: number; __mutations: number };
  w.__draws = 0;
  w.__mutations = 0;
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  proto.clearRect = function (...args: Parameters<typeof clear>) {
    w.__draws++;
    return clear.apply(this, args);
  };
  new MutationObserver((list) => {
    for (const m of list) {
      const el = m.target.nodeType === Node.ELEMENT_NODE ? (m.target as Element) : m.target.parentElement;
      if (el?.closest('section[data-view]')) w.__mutations++;
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

export const countsOf = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __draws?: number; __mutations?: number };
    return { draws: w.__draws ?? 0, mutations: w.__mutations ?? 0 };
  });

/** The main thread's and the renderer's cost while `id` is shown for `windowMs`, after it settles. */
export async function costWhileOpen(page: Page, id: string, windowMs: number, options: CostOptions = {}): Promise<ViewCost> {
  await sidebarItem(page, id).click();
  await view(page, id).waitFor();
  await options.ready?.();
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
    const counts = options.counters ? await countsOf(page) : { draws: 0, mutations: 0 };
    return { ...Object.fromEntries(metrics.map((m) => [m.name, m.value])), rendererCpu, draws: counts.draws, mutations: counts.mutations };
  };
  if (options.viewMutations) {
    await page.evaluate((id) => {
      const w = window as unknown as { __viewMutations: number };
      w.__viewMutations = 0;
      const section = document.querySelector(`.content section[data-view="${id}"]`)!;
      new MutationObserver((list) => (w.__viewMutations += list.length)).observe(section, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    }, id);
  }
  const before = await read();
  await page.waitForTimeout(windowMs);
  const after = await read();
  const viewMutations = options.viewMutations
    ? await page.evaluate(() => (window as unknown as { __viewMutations: number }).__viewMutations)
    : undefined;
  await cdp.detach();
  await system.detach();
  const ms = Object.fromEntries([...METRICS, 'rendererCpu' as const].map((k) => [k, Math.round((after[k] - before[k]) * 1000)]));
  return {
    ...(ms as Record<(typeof METRICS)[number] | 'rendererCpu', number>),
    layouts: after.LayoutCount - before.LayoutCount,
    styles: after.RecalcStyleCount - before.RecalcStyleCount,
    ...(options.counters && { mutations: after.mutations - before.mutations, canvasDraws: after.draws - before.draws }),
    ...(viewMutations !== undefined && { viewMutations }),
  };
}

/** A trace event of the renderer, as the DevTools protocol reports it. */
export interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  args?: { name?: string };
}

/** Runs `run` under a timeline trace of the page and returns what it returned and the trace. */
export async function traced<T>(page: Page, run: () => Promise<T>): Promise<{ result: T; events: TraceEvent[] }> {
  const cdp = await page.context().newCDPSession(page);
  const events: TraceEvent[] = [];
  cdp.on('Tracing.dataCollected', (d) => void events.push(...(d.value as unknown as TraceEvent[])));
  const complete = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
  await cdp.send('Tracing.start', {
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] },
    transferMode: 'ReportEvents',
  });
  const result = await run();
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  return { result, events };
}
