import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { frameSnapshot } from './frameSnapshot';
import { numberTween } from './tween';

let frames: FrameRequestCallback[] = [];
const runFrame = () => {
  const due = frames;
  frames = [];
  for (const f of due) f(performance.now());
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => (frames = []));
});
afterEach(() => vi.unstubAllGlobals());

describe('frameSnapshot', () => {
  it('applies a burst once at the next frame, the last value, on the frame callback the glides share', () => {
    const store = writable(0);
    const applied: number[] = [];
    const stop = frameSnapshot(store, (v) => applied.push(v));
    const glide = numberTween(1, { duration: 400 });
    const unseeGlide = glide.subscribe(() => {});
    void glide.set(2);
    for (let i = 1; i <= 5; i++) store.set(i);
    expect(applied).toStrictEqual([0]);
    expect(frames).toHaveLength(1);
    runFrame();
    expect(applied).toStrictEqual([0, 5]);
    // Land the glide, so no frame job is left for the next test.
    void glide.set(2, { duration: 0 });
    expect(frames).toHaveLength(0);
    unseeGlide();
    stop();
  });

  it('applies nothing after it is stopped', () => {
    const store = writable('a');
    const applied: string[] = [];
    const stop = frameSnapshot(store, (v) => applied.push(v));
    store.set('b');
    stop();
    expect(frames).toHaveLength(0);
    store.set('c');
    runFrame();
    expect(applied).toStrictEqual(['a']);
  });
});
