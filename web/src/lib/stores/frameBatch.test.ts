import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Frames by hand: each requestAnimationFrame callback waits until `frame()` runs it.
let callbacks: FrameRequestCallback[] = [];
const frame = () => {
  const due = callbacks;
  callbacks = [];
  for (const cb of due) cb(performance.now());
  return due.length;
};

async function fresh() {
  vi.resetModules();
  return { ...(await import('./frameBatch')), ...(await import('../frameLoop')) };
}

describe('frame lanes', () => {
  beforeEach(() => {
    callbacks = [];
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
  });
  afterEach(() => vi.useRealTimers());

  it('lands a burst once a frame: a keyed lane the latest of each key in first-come order, a list lane all in order', async () => {
    const { keyedLane, listLane, onNextFrame } = await fresh();
    const keyed: string[][] = [];
    const listed: number[][] = [];
    const order: string[] = [];
    const push = keyedLane(
      (p: { k: string; v: number }) => p.k,
      (values) => (order.push('lane'), keyed.push(values.map((p) => `${p.k}${p.v}`))),
    );
    const add = listLane((values: number[]) => listed.push(values), 3);
    onNextFrame(() => order.push('glide'));
    for (const [k, v] of [['a', 1], ['b', 1], ['a', 2], ['c', 1], ['b', 2]] as const) push({ k, v });
    for (const n of [1, 2, 3, 4]) add(n);
    onNextFrame(() => order.push('draw'));
    expect(keyed).toStrictEqual([]);
    // One callback for the lanes and the other frame jobs, the lanes first.
    expect(frame()).toBe(1);
    expect(keyed).toStrictEqual([['a2', 'b2', 'c1']]);
    expect(listed).toStrictEqual([[2, 3, 4]]);
    expect(order).toStrictEqual(['lane', 'glide', 'draw']);
    expect(frame()).toBe(0);
    push({ k: 'a', v: 3 });
    frame();
    expect(keyed).toStrictEqual([['a2', 'b2', 'c1'], ['a3']]);
  });

  it('folds a key by its merge function', async () => {
    const { keyedLane } = await fresh();
    const out: number[][] = [];
    const push = keyedLane((_n: number) => 'sum', (values: number[]) => out.push(values), (held: number | undefined, n: number) => (held ?? 0) + n);
    [1, 2, 3].forEach(push);
    frame();
    expect(out).toStrictEqual([[6]]);
  });

  it('lands at once without frames', async () => {
    vi.unstubAllGlobals();
    const { keyedLane } = await fresh();
    const out: number[][] = [];
    const push = keyedLane((n: number) => String(n % 2), (values: number[]) => out.push(values));
    push(1);
    push(3);
    expect(out).toStrictEqual([[1], [3]]);
  });

  it('waits while the page is hidden, lands when it shows, and lands a shown page that gets no frame', async () => {
    const doc = Object.assign(new EventTarget(), { hidden: true });
    vi.stubGlobal('document', doc);
    const { keyedLane, FRAME_WAIT_MS } = await fresh();
    const out: number[][] = [];
    const push = keyedLane((_n: number) => 'k', (values: number[]) => out.push(values));
    push(1);
    push(2);
    vi.advanceTimersByTime(FRAME_WAIT_MS * 5);
    expect(out).toStrictEqual([]);
    doc.hidden = false;
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(out).toStrictEqual([[2]]);
    // The frame asked for meanwhile finds nothing left.
    frame();
    expect(out).toStrictEqual([[2]]);

    push(3);
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(out).toStrictEqual([[2], [3]]);
  });
});
