import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockEvery, createPageClock } from './pageClock';

class FakeDocument extends EventTarget {
  hidden = false;
  show(shown: boolean) {
    this.hidden = !shown;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

describe('page clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(10_400);
  });
  afterEach(() => vi.useRealTimers());

  it('ticks on each second while read, and not at all once nobody reads it', () => {
    const clock = createPageClock({ doc: new FakeDocument() });
    const seen: number[] = [];
    const stop = clock.subscribe((t) => seen.push(t));
    vi.advanceTimersByTime(2_600);
    expect(seen).toStrictEqual([10_400, 11_000, 12_000, 13_000]);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sleeps while the page is hidden and reads the time afresh when shown', () => {
    const doc = new FakeDocument();
    const clock = createPageClock({ doc });
    const seen: number[] = [];
    const stop = clock.subscribe((t) => seen.push(t));
    doc.show(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(seen).toStrictEqual([10_400]);
    doc.show(true);
    expect(seen).toStrictEqual([10_400, 70_400]);
    vi.advanceTimersByTime(600);
    expect(seen.at(-1)).toBe(71_000);
    stop();
  });

  it('a page hidden before the first reader starts no timer', () => {
    const doc = new FakeDocument();
    doc.hidden = true;
    const stop = createPageClock({ doc }).subscribe(() => {});
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });

  it('a coarser clock wakes its readers once a step', () => {
    const clock = createPageClock({ doc: new FakeDocument() });
    const seen: number[] = [];
    const stop = clockEvery(5_000, clock).subscribe((t) => seen.push(t));
    vi.advanceTimersByTime(12_000);
    expect(seen).toStrictEqual([10_400, 15_000, 20_000]);
    stop();
  });

  it('a reader that comes between two ticks reads the time as it is now', () => {
    const clock = createPageClock({ doc: new FakeDocument() });
    const first: number[] = [];
    const stopFirst = clock.subscribe((t) => first.push(t));
    vi.advanceTimersByTime(1_300);
    const second: number[] = [];
    const stopSecond = clock.subscribe((t) => second.push(t));
    expect(second.at(-1)).toBe(11_700);
    expect(first.at(-1)).toBe(11_700);
    stopFirst();
    stopSecond();
  });
});
