// Every click on a sidebar item switches the view, however fast the clicks come, whatever the
// highlight is doing, and whatever the chunks do meanwhile. VORLAN_E2E_SWITCHES sets how many random
// switches each run makes (a few hundred in the test run; thousands to hunt a rare loss).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { browserSuite, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });
const SWITCHES = Number(process.env.VORLAN_E2E_SWITCHES ?? 150);
const LONG = 60_000 + SWITCHES * 1_000;

/** What the main area holds: per view wrapper, its view's id, "skeleton", a panel's test id, or "blank". */
const shown = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.content > .view-wrap')].map(
      (w) =>
        w.querySelector('section[data-view]')?.getAttribute('data-view') ??
        (w.querySelector('[aria-busy=true]') ? 'skeleton' : w.querySelector('[role=alert][data-testid]')?.getAttribute('data-testid') ?? 'blank'),
    ),
  );

const activeItem = (page: Page) => page.locator('nav.sidebar button.item[aria-current=page]').getAttribute('data-view');

/** The page with its animations, boot banner gone, sidebar settled. */
async function openMoving(viewport = { width: 1024, height: 700 }) {
  const opened = await open({ motion: true, viewport });
  await opened.page.getByTestId('boot-banner').waitFor({ state: 'detached', timeout: 20_000 });
  await settledSidebar(opened.page);
  return opened;
}

interface Spot {
  id: string;
  x: number;
  y: number;
}

/**
 * Where to click each sidebar item wholly in sight (clear of the ping badge over the sidebar's
 * foot), top to bottom, the active one too; and the active one's id.
 */
function targets(page: Page): Promise<{ active: string | null; spots: Spot[] }> {
  return page.evaluate(() => {
    const side = document.querySelector('nav.sidebar')!.getBoundingClientRect();
    const items = [...document.querySelectorAll<HTMLElement>('nav.sidebar button.item')];
    const active = items.find((b) => b.getAttribute('aria-current') === 'page')?.dataset.view ?? null;
    const spots = items
      .map((b) => ({ id: b.dataset.view!, r: b.getBoundingClientRect() }))
      .filter(({ r }) => r.top >= side.top && r.bottom <= side.bottom - 48)
      .map(({ id, r }) => ({ id, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }));
    return { active, spots };
  });
}

const settledSidebar = (page: Page) =>
  expect
    .poll(() => page.evaluate(() => [...document.querySelectorAll('nav.sidebar li, nav.sidebar .pill')].filter((e) => e.getAnimations().some((a) => a.playState === 'running')).length))
    .toBe(0);

/** A chunk request held until released, per chunk name. */
function holdChunks(page: Page, names: string[]) {
  const held = new Map<string, Route[]>();
  const released = new Set<string>();
  const pattern = new RegExp(`/assets/(${names.join('|')})-[^/]+\\.js$`);
  const ready = page.context().route(
    (url) => pattern.test(url.pathname),
    (route) => {
      const name = new URL(route.request().url()).pathname.match(pattern)![1];
      if (released.has(name)) return route.continue();
      held.set(name, [...(held.get(name) ?? []), route]);
    },
  );
  return {
    ready,
    asked: (name: string) => (held.get(name) ?? []).length > 0,
    release: async (name: string) => {
      released.add(name);
      await Promise.all((held.get(name) ?? []).map((r) => r.continue()));
      held.delete(name);
    },
  };
}

/**
 * Notes, at each pointer press, which item lies under the pointer by the layout (whatever is drawn
 * over it) and whether another item's highlight covered that point; `downs` reads them.
 */
async function recordPresses(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __downs: Array<{ item: string | null; covered: boolean }> };
    w.__downs = [];
    window.addEventListener(
      'pointerdown',
      (e) => {
        const inside = (r: DOMRect) => r.left <= e.clientX && e.clientX <= r.right && r.top <= e.clientY && e.clientY <= r.bottom;
        const item = [...document.querySelectorAll<HTMLElement>('nav.sidebar button.item')].find((b) => inside(b.getBoundingClientRect()));
        const pills = [...document.querySelectorAll('nav.sidebar .pill')].filter((p) => p.closest('button') !== item);
        w.__downs.push({ item: item?.dataset.view ?? null, covered: pills.some((p) => inside(p.getBoundingClientRect())) });
      },
      true,
    );
  });
  return () => page.evaluate(() => (window as unknown as { __downs: Array<{ item: string | null; covered: boolean }> }).__downs);
}

describe('view switches', () => {
  it('takes a pointer click on an item while the highlight glides over it', { timeout: 120_000 }, async () => {
    const rounds: Array<{ pressed: string | null; covered: boolean; got: string | null }> = [];
    // A page each round: the held glide of one round must not shape the next one's.
    for (let round = 0; round < 4; round++) {
      const { page } = await openMoving();
      const downs = await recordPresses(page);
      const { spots } = await targets(page);
      // From the topmost item in sight to the lowest: the highlight glides down over the ones between.
      const [top, bottom, aimed] = [spots[0], spots[spots.length - 1], spots[spots.length - 2]];
      if ((await activeItem(page)) !== top.id) await page.mouse.click(top.x, top.y);
      await settledSidebar(page);
      // The switch to the lowest starts the glide, which is then held where the highlight covers
      // the middle of the item next above the lowest (however slow the machine), for the click.
      const point = await page.evaluate(
        async ([from, target]) => {
          document.querySelector<HTMLElement>(`nav.sidebar button.item[data-view="${from}"]`)!.click();
          const pill = () => document.querySelector(`nav.sidebar button.item[data-view="${from}"] .pill`);
          for (let frames = 0; frames < 600 && !pill()?.getAnimations().length; frames++)
            await new Promise((ok) => requestAnimationFrame(ok));
          const glide = [...document.querySelectorAll('nav.sidebar .pill')].flatMap((p) => p.getAnimations());
          if (!glide.length) return { x: 0, y: 0, missed: 'no glide began' };
          for (const a of glide) a.pause();
          const r = document.querySelector(`nav.sidebar button.item[data-view="${target}"]`)!.getBoundingClientRect();
          const y = r.top + r.height / 2;
          const length = Number(glide[0].effect?.getTiming().duration ?? 0);
          for (let t = 0; t <= length; t += 5) {
            for (const a of glide) a.currentTime = t;
            const p = pill()!.getBoundingClientRect();
            if (p.top <= y && y <= p.bottom) return { x: r.left + r.width / 2, y };
          }
          return { x: 0, y, missed: `a glide of ${length} ms never covered y ${y}` };
        },
        [bottom.id, aimed.id] as const,
      );
      expect(point, `the highlight gliding over ${aimed.id}`).not.toHaveProperty('missed');
      await page.mouse.click(point.x, point.y);
      await page.evaluate(() => {
        for (const pill of document.querySelectorAll('nav.sidebar .pill')) for (const a of pill.getAnimations()) a.play();
      });
      const down = (await downs()).at(-1)!;
      rounds.push({ pressed: down.item, covered: down.covered, got: await activeItem(page) });
    }
    // Each click pressed an item under another item's gliding highlight, and switched to the item pressed.
    expect(rounds.filter((r) => !r.covered)).toStrictEqual([]);
    expect(rounds.filter((r) => r.got !== r.pressed)).toStrictEqual([]);
  });

  it(`switches to every item clicked with the pointer, ${SWITCHES} random clicks 50 or 200 ms apart`, { timeout: LONG }, async () => {
    const { page, pageErrors } = await openMoving();
    const downs = await recordPresses(page);
    const lost: string[] = [];
    for (let i = 0; i <= SWITCHES; i++) {
      const { active, spots } = await targets(page);
      // The item under the pointer when it was pressed; the layout may have moved since it was aimed.
      const pressed = i > 0 ? (await downs()).at(-1)?.item : null;
      if (pressed && active !== pressed) lost.push(`click ${i}: pressed on ${pressed}, ${active ?? 'nothing'} active`);
      if (i % 20 === 0 && active) await expect.poll(() => shown(page), { timeout: 10_000 }).toStrictEqual([active]);
      if (i === SWITCHES) break;
      const others: Spot[] = spots.filter((s) => s.id !== active);
      const spot: Spot = others[Math.floor(Math.random() * others.length)];
      await page.mouse.click(spot.x, spot.y);
      await new Promise((ok) => setTimeout(ok, i % 2 ? 50 : 200));
    }
    expect(lost).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it(`ends every burst of clicks on the newest view, ${SWITCHES} switches made in the page 0 to 50 ms apart`, { timeout: LONG }, async () => {
    const { page, pageErrors } = await open({ motion: true });
    const wrong = await page.evaluate(async (count) => {
      const ids = [...document.querySelectorAll<HTMLElement>('nav.sidebar button.item')].map((b) => b.dataset.view!);
      const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
      const showing = () =>
        [...document.querySelectorAll('.content > .view-wrap')].map((w) => w.querySelector('section[data-view]')?.getAttribute('data-view') ?? 'other');
      const out: string[] = [];
      for (let i = 0; i < count; i++) {
        const id = ids[Math.floor(Math.random() * ids.length)];
        document.querySelector<HTMLElement>(`nav.sidebar button.item[data-view="${id}"]`)!.click();
        if (i % 6 < 5) {
          await sleep([0, 0, 16, 50, 50][i % 6]);
          continue;
        }
        // After each burst of six: the newest alone in the main area, within 5 s.
        const deadline = performance.now() + 5_000;
        let s = showing();
        while (!(s.length === 1 && s[0] === id) && performance.now() < deadline) {
          await new Promise((ok) => requestAnimationFrame(ok));
          s = showing();
        }
        if (!(s.length === 1 && s[0] === id)) out.push(`switch ${i}: ${id} clicked last, shown ${JSON.stringify(s)}`);
      }
      return out;
    }, SWITCHES);
    expect(wrong).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it('ends on the newest click while earlier views still load, whichever chunk comes first', async () => {
    const { page } = await open();
    const chunks = holdChunks(page, ['Glossary', 'PineScriptsPanel', 'FuturesCalculator']);
    await chunks.ready;
    const settled = async () => {
      await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
      return shown(page);
    };

    // A view in the main entry clicked while another loads; then the other's chunk comes.
    await sidebarItem(page, 'glossary').click();
    await expect.poll(() => chunks.asked('Glossary')).toBe(true);
    expect(await shown(page)).toStrictEqual(['skeleton']);
    await sidebarItem(page, 'signals').click();
    await expect.poll(() => shown(page)).toStrictEqual(['signals']);
    await chunks.release('Glossary');
    expect(await settled()).toStrictEqual(['signals']);

    // Two views loading: the later one's chunk comes first, then the earlier one's.
    await sidebarItem(page, 'pinescripts').click();
    await sidebarItem(page, 'futurescalc').click();
    await expect.poll(() => chunks.asked('PineScriptsPanel') && chunks.asked('FuturesCalculator')).toBe(true);
    expect(await shown(page)).toStrictEqual(['skeleton']);
    await chunks.release('FuturesCalculator');
    await expect.poll(() => shown(page)).toStrictEqual(['futurescalc']);
    await chunks.release('PineScriptsPanel');
    expect(await settled()).toStrictEqual(['futurescalc']);
    expect(await activeItem(page)).toBe('futurescalc');
  });

  it("shows a failed chunk's error panel on that view, and the next click still switches", async () => {
    const failing = [/\/assets\/(Glossary|NewsFeed)-[^/]+\.js$/];
    const { page } = await open({ failing });
    await sidebarItem(page, 'glossary').click();
    await expect.poll(() => shown(page)).toStrictEqual(['view-load-failed']);
    expect(await activeItem(page)).toBe('glossary');
    // Straight from one failed view to another, then to one that loads.
    await sidebarItem(page, 'news').click();
    await expect.poll(() => shown(page)).toStrictEqual(['view-load-failed']);
    expect(await activeItem(page)).toBe('news');
    await sidebarItem(page, 'signals').click();
    await expect.poll(() => shown(page)).toStrictEqual(['signals']);
    // A failed load is not kept: the next visit asks again, and now loads.
    failing.length = 0;
    await sidebarItem(page, 'glossary').click();
    await expect.poll(() => shown(page)).toStrictEqual(['glossary']);
  });

  it('switches on from a view that throws while it is taken down', async () => {
    const { page } = await open();
    await sidebarItem(page, 'settings').click();
    await view(page, 'settings').waitFor();
    // The settings view clears its timer when it goes: that throws once, inside its teardown.
    await page.evaluate(() => {
      const clear = window.clearTimeout;
      let armed = true;
      window.clearTimeout = ((id?: number) => {
        if (armed) {
          armed = false;
          throw new Error('thrown while unmounting');
        }
        clear(id);
      }) as typeof window.clearTimeout;
      document.querySelector<HTMLElement>('nav.sidebar button.item[data-view="glossary"]')!.click();
    });
    await expect.poll(() => shown(page)).toStrictEqual(['glossary']);
    await sidebarItem(page, 'signals').click();
    await expect.poll(() => shown(page)).toStrictEqual(['signals']);
  });
});
