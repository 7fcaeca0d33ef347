// Set-up shared by the browser tests of the two chart views: open a view on a fresh page and
// measure how much of its chart canvases is drawn.
import type { Page } from 'playwright-core';
import { sidebarItem, type OpenedPage, type OpenOptions } from './harness';

/** Share of inked pixels over the canvases inside the element with this test id. */
export function inkedShare(page: Page, hostTestId: string): Promise<number> {
  return page.evaluate((id) => {
    const host = document.querySelector(`[data-testid="${id}"]`);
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
  }, hostTestId);
}

/** Opens the page and the view from the sidebar; `view` is the view's section. */
export async function openView(open: (o?: OpenOptions) => Promise<OpenedPage>, id: 'chart' | 'orderflow', options: OpenOptions = {}) {
  const opened = await open(options);
  await sidebarItem(opened.page, id).click();
  const view = opened.page.getByTestId(id === 'chart' ? 'chart-view' : 'orderflow-view');
  await view.waitFor();
  return { ...opened, view };
}

/** The first number in a text, thousands separators removed. */
export const numberIn = (text: string | null): number => Number((text ?? '').replace(/,/g, '').match(/-?\d+(\.\d+)?/)?.[0] ?? NaN);
