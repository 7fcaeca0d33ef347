import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { activeGlides, numberTween } from './tween';
import { markSoftwareRendering } from './motion';

// Frames are handed out by the test; time is the fake clock.
let frames: Array<FrameRequestCallback> = [];
const runFrame = (ms: number) => {
  vi.advanceTimersByTime(ms);
  const due = frames;
  frames = [];
  for (const f of due) f(performance.now());
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => vi.useRealTimers());

describe('numberTween', () => {
  it('glides cubic-out to the target and asks for no frame once there', async () => {
    const tween = numberTween(100, { duration: 400 });
    const seen: number[] = [];
    tween.subscribe((v) => seen.push(v));
    let landed = false;
    void tween.set(200).then(() => (landed = true));
    expect(tween.target).toBe(200);
    runFrame(200);
    // Half-way in time, 1 - 0.5^3 of the way in value.
    expect(seen.at(-1)).toBeCloseTo(187.5);
    runFrame(200);
    expect(seen.at(-1)).toBe(200);
    expect(frames).toHaveLength(0);
    await Promise.resolve();
    expect(landed).toBe(true);
  });

  it('restarts from the value shown when a new target comes mid-glide', () => {
    const tween = numberTween(0, { duration: 400, easing: (t) => t });
    let shown = 0;
    tween.subscribe((v) => (shown = v));
    void tween.set(100);
    runFrame(100);
    expect(shown).toBe(25);
    void tween.set(0);
    runFrame(200);
    // From 25 back toward 0, half-way.
    expect(shown).toBeCloseTo(12.5);
    runFrame(200);
    expect(shown).toBe(0);
    expect(frames).toHaveLength(0);
  });

  it('lands on the last target when no frame comes, even while targets keep arriving', () => {
    const tween = numberTween(1, { duration: 350 });
    let shown = 0;
    tween.subscribe((v) => (shown = v));
    // A target every 200 ms, faster than a glide, and frames never run: the figure still moves on
    // within a glide and a bit, and ends on the last target.
    for (let target = 2; target <= 10; target++) {
      void tween.set(target);
      vi.advanceTimersByTime(200);
      if (target === 4) expect(shown).toBe(4);
    }
    vi.advanceTimersByTime(450);
    expect(shown).toBe(10);
  });

  it('jumps when the page is hidden, and ignores a target it already shows', () => {
    vi.stubGlobal('document', { hidden: true });
    const tween = numberTween(5, { duration: 350 });
    const seen: number[] = [];
    tween.subscribe((v) => seen.push(v));
    void tween.set(9);
    void tween.set(9);
    expect(seen).toStrictEqual([5, 9]);
    expect(frames).toHaveLength(0);
  });

  it('runs every glide on one frame loop, one frame request per frame', () => {
    const tweens = Array.from({ length: 11 }, (_, i) => numberTween(i, { duration: 350 }));
    for (const t of tweens) t.subscribe(() => {});
    tweens.forEach((t, i) => void t.set(i + 100));
    expect(frames).toHaveLength(1);
    expect(activeGlides()).toBe(11);
    runFrame(100);
    expect(frames).toHaveLength(1);
    runFrame(300);
    expect(frames).toHaveLength(0);
    expect(activeGlides()).toBe(0);
  });

  it('lands at once for a first price and for a figure nobody shows', () => {
    const shownTween = numberTween(64_200, { duration: 350 });
    const seen: number[] = [];
    shownTween.subscribe((v) => seen.push(v));
    void shownTween.set(97_000, { duration: 0 });
    expect(seen).toStrictEqual([64_200, 97_000]);

    const unseen = numberTween(1, { duration: 350 });
    void unseen.set(2);
    expect(frames).toHaveLength(0);
    let now = 0;
    unseen.subscribe((v) => (now = v))();
    expect(now).toBe(2);
  });

  it('gives a reader of its landed figures each target at once, without starting a glide', () => {
    const tween = numberTween(100, { duration: 400 });
    const landed: number[] = [];
    const stop = tween.landed.subscribe((v) => landed.push(v));
    void tween.set(200);
    void tween.set(200);
    void tween.set(150);
    expect(landed).toStrictEqual([100, 200, 150]);
    expect(frames).toHaveLength(0);
    expect(activeGlides()).toBe(0);

    // Beside a reader of the glide, it still skips the frames between.
    const seen: number[] = [];
    tween.subscribe((v) => seen.push(v));
    void tween.set(300);
    runFrame(100);
    runFrame(100);
    expect(seen.length).toBeGreaterThan(2);
    expect(landed).toStrictEqual([100, 200, 150, 300]);
    runFrame(400);
    expect(activeGlides()).toBe(0);
    stop();
  });

  // Last: a page never stops drawing without a GPU once it found it does.
  it('lands at once where the loops stand still, a glide under way included', () => {
    const tween = numberTween(100, { duration: 400, easing: (t) => t });
    const seen: number[] = [];
    tween.subscribe((v) => seen.push(v));
    void tween.set(200);
    runFrame(200);
    expect(seen.at(-1)).toBeCloseTo(150);
    markSoftwareRendering();
    void tween.set(300);
    expect(seen.at(-1)).toBe(300);
    expect(activeGlides()).toBe(0);
    runFrame(200);
    expect(seen.at(-1)).toBe(300);
  });
});
