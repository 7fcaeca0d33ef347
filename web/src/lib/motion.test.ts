import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

// A window and document that the test focuses, blurs and hides.
function fakePage() {
  const doc = Object.assign(new EventTarget(), {
    hidden: false,
    focused: true,
    hasFocus() {
      return this.focused;
    },
    documentElement: { dataset: {} as Record<string, string> },
  });
  const win = new EventTarget();
  vi.stubGlobal('document', doc);
  vi.stubGlobal('window', win);
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  return { doc, win };
}

// The motion state lives for the page's life: each test gets a fresh module (a fresh import, slow
// on a loaded machine, hence the long time-outs).
const load = async () => {
  vi.resetModules();
  return await import('./motion');
};

beforeEach(() => vi.useFakeTimers({ toFake: ['performance'] }));
afterEach(() => vi.useRealTimers());

describe('loopsAllowed', { timeout: 30_000 }, () => {
  it('runs loops only while the window is visible and focused, and never again after software rendering', async () => {
    const { doc, win } = fakePage();
    const motion = await load();
    const stop = motion.startMotionWatch();
    const state = () => [get(motion.loopsAllowed), doc.documentElement.dataset.loops];
    expect(state()).toStrictEqual([true, undefined]);

    doc.focused = false;
    win.dispatchEvent(new Event('blur'));
    expect(state()).toStrictEqual([false, 'off']);
    doc.focused = true;
    win.dispatchEvent(new Event('focus'));
    expect(state()).toStrictEqual([true, undefined]);
    doc.hidden = true;
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(state()).toStrictEqual([false, 'off']);
    doc.hidden = false;
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(state()).toStrictEqual([true, undefined]);

    motion.markSoftwareRendering();
    win.dispatchEvent(new Event('focus'));
    expect(state()).toStrictEqual([false, 'off']);
    stop();
    expect(doc.documentElement.dataset.loops).toBeUndefined();
  });
});

describe('the ambient renderer', { timeout: 30_000 }, () => {
  // Enough of WebGL for the renderer: every call succeeds, the renderer name is the test's.
  const fakeGl = (renderer: string) =>
    new Proxy({} as Record<string | symbol, unknown>, {
      get: (_t, key) => {
        if (key === 'getParameter') return () => renderer;
        if (key === 'getExtension') return () => null;
        if (key === 'getShaderParameter' || key === 'getProgramParameter') return () => true;
        if (key === 'drawArrays') return draws;
        return typeof key === 'string' && /^[A-Z_]+$/.test(key) ? 1 : () => ({});
      },
    }) as unknown as WebGLRenderingContext;
  const draws = vi.fn();
  let frames = new Map<number, FrameRequestCallback>();
  let next = 0;
  const runFrame = (ms: number) => {
    vi.advanceTimersByTime(ms);
    const due = [...frames.values()];
    frames = new Map();
    for (const f of due) f(performance.now());
  };
  const canvas = (renderer: string | null) =>
    ({ clientWidth: 200, clientHeight: 100, getContext: () => (renderer === null ? null : fakeGl(renderer)) }) as unknown as HTMLCanvasElement;

  beforeEach(() => {
    draws.mockReset();
    frames = new Map();
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => (frames.set(++next, f), next));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  });

  it('asks for no frames while the window is away, and a pause is never a slow frame', async () => {
    const { doc, win } = fakePage();
    const motion = await load();
    const { createAmbientRenderer } = await import('./ambient');
    motion.startMotionWatch();
    const onSlow = vi.fn();
    const renderer = createAmbientRenderer(canvas('Fake GPU'), {} as never, { onSlow });
    expect(renderer).not.toBeNull();
    runFrame(40);
    runFrame(40);
    expect(draws).toHaveBeenCalledTimes(2);

    // Ten one-second pauses would be ten slow gaps if the loop only skipped frames.
    for (let i = 0; i < 10; i++) {
      doc.focused = false;
      win.dispatchEvent(new Event('blur'));
      expect(frames.size).toBe(0);
      vi.advanceTimersByTime(1000);
      doc.focused = true;
      win.dispatchEvent(new Event('focus'));
      runFrame(40);
      runFrame(40);
    }
    expect(onSlow).not.toHaveBeenCalled();
    expect(draws).toHaveBeenCalledTimes(22);
    renderer!.destroy();
    expect(frames.size).toBe(0);
  });

  it.each([
    ['no context', null],
    ['a software rasteriser', 'llvmpipe (LLVM 15.0.6, 256 bits)'],
  ])('is refused with %s, and the page then counts as software-rendered', async (_name, renderer) => {
    fakePage();
    const motion = await load();
    const { createAmbientRenderer } = await import('./ambient');
    motion.startMotionWatch();
    const made = createAmbientRenderer(canvas(renderer), {} as never, { onSoftware: motion.markSoftwareRendering });
    expect(made).toBeNull();
    expect(get(motion.loopsAllowed)).toBe(false);
  });
});
