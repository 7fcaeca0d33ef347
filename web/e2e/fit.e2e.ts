// What the trader reads fits its place at 1440 × 900 and at the smallest window, 1024 × 700: the
// fixed layers (notes tab, signal toasts) sit over no view's figures, the World Markets strip keeps
// its height when its prices arrive and every figure inside its card, and nothing is cut.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, sidebarItem, view } from './harness';
import { lastTradingDay, markets } from '../src/lib/marketCalendar';

// The event prices' storage key (the store module itself pulls in the bridge).
const EVENT_PRICES_KEY = 'vorlan-market-event-prices-v3';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
];

// Screenshots for a look by eye, when asked for.
async function shot(page: Page, name: string) {
  const dir = process.env.VORLAN_E2E_SHOTS;
  if (dir) await page.screenshot({ path: `${dir}/fit-${name}.png` });
}

describe.each(SIZES)('the World Markets strip at $width × $height', (viewport) => {
  // 24 Dec 2026, evening in Europe: early closes, a holiday, every market closed with all its figures.
  it.each(['2026-12-24T20:00:00Z', '2026-12-17T11:00:00Z'])('keeps its height and its figures in their cards at %s', async (at) => {
    const time = new Date(at).getTime();
    const stored = Object.fromEntries(
      markets.flatMap((m) => {
        const day = lastTradingDay(m, time)!;
        return (
          [
            [day.open, 'open'],
            [day.break, 'close'],
            [day.resume, 'open'],
            [day.close, 'close'],
          ] as const
        )
          .filter(([ms]) => ms !== null)
          .map(([ms, kind]) => [String(ms), { price: 104_292.5, kind }]);
      }),
    );
    const measure = async (prices: boolean) => {
      // The candle lookups fail and, the clock standing still, are never tried again: only stored prices show.
      const { page, context } = await open({ viewport, shell: {}, fetches: [{ prefix: 'https://', error: 'HTTP 429' }] });
      await context.clock.setFixedTime(time);
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [EVENT_PRICES_KEY, prices ? JSON.stringify(stored) : '{}']);
      await page.reload();
      const strip = page.getByTestId('market-hours');
      await strip.locator('.card').first().waitFor();
      if (prices) {
        await emit(page, [['price-composite', { symbol: 'BTC', price: 104_817.25, byExchange: { okx: 104_817.25 }, sourceCount: 1, change24hPct: 1 }]]);
        await expect.poll(() => strip.locator('.snap', { hasText: 'open' }).first().textContent()).toMatch(/\$104,293$/);
        await expect.poll(() => strip.locator('.change').count()).toBe(7);
      }
      await shot(page, `strip-${viewport.width}-${at.slice(0, 10)}-${prices ? 'prices' : 'none'}`);
      return strip.evaluate((el) => {
        const faults: string[] = [];
        for (const card of el.querySelectorAll<HTMLElement>('.card')) {
          const c = card.getBoundingClientRect();
          for (const e of card.querySelectorAll<HTMLElement>('*')) {
            if (e.closest('.bar')) continue; // the decorative bar runs across its own clipped track
            const r = e.getBoundingClientRect();
            if (r.width === 0 && r.height === 0) continue;
            if (r.left < c.left - 0.5 || r.right > c.right + 0.5) faults.push(`${card.dataset.market}: "${e.textContent}" leaves the card`);
            if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible') faults.push(`${card.dataset.market}: "${e.textContent}" is cut`);
          }
        }
        return { height: el.getBoundingClientRect().height, faults };
      });
    };
    const before = await measure(false);
    const after = await measure(true);
    expect(after.faults).toStrictEqual([]);
    expect(before.faults).toStrictEqual([]);
    expect(after.height).toBeCloseTo(before.height, 0);
  });
});

const NARROW = { width: 1024, height: 700 };

/**
 * What in the view area the fixed layers (the notes tab, the toasts) cover, and what is cut: a text
 * ending in an ellipsis, a table wider than its panel, a table cell that wraps.
 */
function faultsInView(): string[] {
  const content = document.querySelector<HTMLElement>('.content')!;
  const c = content.getBoundingClientRect();
  const port = { left: c.left, top: c.top, right: c.left + content.clientWidth, bottom: c.top + content.clientHeight };
  const layers = [...document.querySelectorAll('[data-testid="notes-tab"], [data-testid="signal-toasts"] .toast')].map((e) => e.getBoundingClientRect());
  const meets = (a: { left: number; right: number; top: number; bottom: number }, b: DOMRect) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const name = (el: Element) => `${el.closest('section[data-view]')?.getAttribute('data-view')}: <${el.tagName.toLowerCase()}> "${(el.textContent ?? '').trim().slice(0, 40)}"`;
  const faults: string[] = [];
  if (layers.some((b) => meets(port, b))) faults.push('the view area runs under a fixed layer');
  for (const el of content.querySelectorAll('*')) {
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
    if (!own && !el.matches('canvas, svg, img, iframe, input, select, button')) continue;
    const r = el.getBoundingClientRect();
    const seen = { left: Math.max(r.left, port.left), right: Math.min(r.right, port.right), top: Math.max(r.top, port.top), bottom: Math.min(r.bottom, port.bottom) };
    if (seen.right > seen.left && seen.bottom > seen.top && layers.some((b) => meets(seen, b))) faults.push(`${name(el)} lies under a fixed layer`);
  }
  for (const el of content.querySelectorAll<HTMLElement>('.heat .name, .tbl-wrap, .countdown')) {
    if (el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} is cut`);
  }
  // A colour code and the label beside it on its row.
  const colours = [...content.querySelectorAll('.colors .color')];
  colours.slice(1).forEach((next, i) => {
    const code = colours[i].querySelector('code')!.getBoundingClientRect();
    const label = next.querySelector('span')!.getBoundingClientRect();
    if (Math.abs(code.top - label.top) < 4 && label.left - code.right < 8) faults.push(`${name(colours[i])} touches the next label`);
  });
  for (const td of content.querySelectorAll('[data-testid="scan-table"] td')) {
    const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) faults.push(`${name(td)} wraps`);
    }
  }
  return faults;
}

// Every view, in four runs of a page each.
const VIEW_RUNS = [
  ['dashboard', 'chart', 'orderflow', 'scanner', 'signals', 'alerts', 'futurescalc', 'markets'],
  ['marketpulse', 'movers', 'correlation', 'timeframes', 'thisweek', 'monthly', 'rsi', 'volume'],
  ['orderbook', 'boards', 'derivatives', 'openinterest', 'liquidations', 'etfflows', 'btcflow', 'ethflow'],
  ['whalewatcher', 'mempool', 'news', 'livecoverage', 'mybots', 'botlab', 'pinescripts', 'glossary', 'settings'],
];

describe('a 1024 × 700 window', () => {
  it.each(VIEW_RUNS)('keeps the notes tab off the figures of %s and the rest of its run, and cuts nothing', async (...ids) => {
    const { page } = await open({ viewport: NARROW });
    const faults: string[] = [];
    for (const id of ids) {
      await sidebarItem(page, id).click();
      await view(page, id).waitFor();
      await expect.poll(() => page.locator('.content [aria-busy="true"]').count()).toBe(0);
      await page.getByTestId('notes-tab').waitFor();
      faults.push(...(await page.evaluate(faultsInView)));
      await shot(page, `view-${id}`);
    }
    expect(faults).toStrictEqual([]);
  });

  it('keeps the toasts off the views, under the open notes drawer, and the feed filters reachable', async () => {
    const { page } = await open({ viewport: NARROW, shell: { get_candle_history: [] } });
    const now = Date.now();
    await emit(page, [1, 2, 3].map((i) => ['signal', { id: `t${i}`, source: 'test', symbol: 'BTC', kind: 'whale', message: `Whale moved ${i}00 BTC to an exchange`, ts: now + i }] as const));
    const toasts = page.getByTestId('signal-toasts').locator('.toast');
    await expect.poll(() => toasts.count()).toBe(3);
    // The views' area gives the stack its band at the foot of the main column.
    await expect.poll(() => page.getByTestId('main-area').evaluate((el) => parseFloat(getComputedStyle(el).paddingBottom))).toBeGreaterThan(0);
    const faults: string[] = [];
    for (const id of ['chart', 'whalewatcher', 'etfflows', 'signals']) {
      await sidebarItem(page, id).click();
      await view(page, id).waitFor();
      faults.push(...(await page.evaluate(faultsInView)));
    }
    expect(faults).toStrictEqual([]);
    for (const tab of await view(page, 'signals').getByRole('tab').all()) {
      expect(await reachable(tab), (await tab.textContent()) ?? '').toBe(true);
    }

    await page.getByTestId('notes-tab').click();
    // Until its slide-in ends the drawer covers only part of the stack.
    await page.getByTestId('notes-drawer').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const drawerOnTop = await toasts.first().evaluate((el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[data-testid="notes-drawer"]') !== null;
    });
    expect(drawerOnTop).toBe(true);
  });

  it('shows "Save note" without a scroll inside the composer, and a gap after each label of the saved note', async () => {
    const { page } = await open({ viewport: NARROW });
    await page.getByTestId('notes-tab').click();
    const drawer = page.getByTestId('notes-drawer');
    await drawer.getByRole('button', { name: '＋ New trade note' }).click();
    const save = drawer.getByRole('button', { name: 'Save note' });
    await expect.poll(() => save.isEnabled()).toBe(true);
    expect(await reachable(save)).toBe(true);

    const composer = drawer.getByTestId('composer');
    await composer.getByPlaceholder('—').nth(0).fill('63000.5');
    await composer.getByPlaceholder('—').nth(1).fill('70000.25');
    await save.click();
    const note = drawer.getByTestId('note');
    await note.locator('button.head').click();
    await note.locator('.kv').first().waitFor();
    const tight = await note.evaluate((el) =>
      [...el.querySelectorAll('.kv > span:first-child')].flatMap((label) => {
        const next = label.nextSibling;
        if (!next) return [];
        const range = document.createRange();
        range.selectNodeContents(next);
        const value = range.getClientRects()[0] ?? (next as Element).getBoundingClientRect?.();
        const l = label.getBoundingClientRect();
        return value && Math.abs(value.top - l.top) < 6 && value.left - l.right < 4 ? [label.textContent] : [];
      }),
    );
    expect(tight).toStrictEqual([]);
  });

  it('keeps the sidebar items clear of the ping pill at every scroll', async () => {
    const { page } = await open({ viewport: NARROW });
    await page.getByTestId('ping').waitFor();
    const covered = await page.evaluate(() => {
      const nav = document.querySelector('nav.sidebar')!;
      const ping = document.querySelector('[data-testid="ping"]')!.getBoundingClientRect();
      const out: string[] = [];
      for (const top of [0, nav.scrollHeight / 3, nav.scrollHeight]) {
        nav.scrollTop = top;
        for (const item of nav.querySelectorAll('button')) {
          const r = item.getBoundingClientRect();
          const n = nav.getBoundingClientRect();
          if (Math.min(r.bottom, n.bottom) > ping.top && r.left < ping.right && r.top < n.bottom) out.push(item.textContent!.trim());
        }
      }
      return out;
    });
    expect(covered).toStrictEqual([]);
  });
});

/** The element a click at the centre of `loc` would reach is `loc` or inside it. */
const reachable = (loc: import('playwright-core').Locator) =>
  loc.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === el || el.contains(hit));
  });
