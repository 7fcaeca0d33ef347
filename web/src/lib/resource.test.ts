import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PreviewError } from './data';
import { createResource, seededRandom, type ResourceState } from './resource';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

/** A load whose answers the test hands out one by one. */
function controlledLoad<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const load = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  return { load, pending };
}

const watch = <T>(resource: { subscribe: (run: (s: ResourceState<T>) => void) => () => void }) => {
  const states: ResourceState<T>[] = [];
  const stop = resource.subscribe((s) => states.push(s));
  return { states, stop, last: () => states.at(-1)! };
};

describe('createResource', () => {
  it('loads on the first subscriber and every interval, and stops polling when the last one leaves', async () => {
    const { load, pending } = controlledLoad<number>();
    const resource = createResource({ load, interval: 1000 });
    const a = watch(resource);
    const b = watch(resource);
    expect(load).toHaveBeenCalledTimes(1);
    expect(a.last()).toMatchObject({ loading: true, data: null });

    pending[0].resolve(7);
    await vi.advanceTimersByTimeAsync(0);
    expect(a.last()).toStrictEqual({ data: 7, loading: false, error: null, demo: false, updatedAt: 1_000 });

    await vi.advanceTimersByTimeAsync(1000);
    expect(load).toHaveBeenCalledTimes(2);
    pending[1].resolve(8);
    a.stop();
    b.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(load).toHaveBeenCalledTimes(2);

    // A new first subscriber sees the old data while the new load runs.
    const c = watch(resource);
    expect(c.states[0].data).toBe(8);
    expect(load).toHaveBeenCalledTimes(3);
  });

  it('with interval 0 loads only when first subscribed', async () => {
    const load = vi.fn(async () => 'x');
    const { stop } = watch(createResource({ load, interval: 0 }));
    await vi.advanceTimersByTimeAsync(600_000);
    expect(load).toHaveBeenCalledTimes(1);
    stop();
  });

  it('never overlaps loads: a refresh during a load is dropped', async () => {
    const { load, pending } = controlledLoad<number>();
    const resource = createResource({ load });
    void resource.refresh();
    void resource.refresh();
    expect(load).toHaveBeenCalledTimes(1);
    pending[0].resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    void resource.refresh();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('fills demo data on a PreviewError when a mock is given, and reports the preview error without one', async () => {
    const failing = () => Promise.reject(new PreviewError());
    const withMock = watch(createResource({ load: failing, mock: () => ['demo'] }));
    const withoutMock = watch(createResource({ load: failing }));
    await vi.advanceTimersByTimeAsync(0);
    expect(withMock.last()).toStrictEqual({ data: ['demo'], loading: false, error: null, demo: true, updatedAt: 1_000 });
    expect(withoutMock.last()).toMatchObject({ data: null, error: 'browser preview', demo: false });
  });

  it('keeps the last data on a failure, and the next success clears the error', async () => {
    const { load, pending } = controlledLoad<string>();
    const resource = createResource({ load, interval: 1000 });
    const w = watch(resource);
    pending[0].resolve('good');
    await vi.advanceTimersByTimeAsync(1000);
    pending[1].reject('HTTP 500');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.last()).toStrictEqual({ data: 'good', loading: false, error: 'HTTP 500', demo: false, updatedAt: 1_000 });
    expect(console.warn).toHaveBeenCalledWith('resource load failed', 'HTTP 500');
    await vi.advanceTimersByTimeAsync(1000);
    pending[2].resolve('better');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.last()).toMatchObject({ data: 'better', error: null, updatedAt: 3_000 });
  });
});

describe('seededRandom', () => {
  const take = (next: () => number, n: number) => Array.from({ length: n }, next);

  it('repeats its sequence for a seed, defaults to seed 1, and stays in [0, 1)', () => {
    expect(take(seededRandom(42), 5)).toStrictEqual(take(seededRandom(42), 5));
    expect(take(seededRandom(), 5)).toStrictEqual(take(seededRandom(1), 5));
    expect(take(seededRandom(42), 3)).not.toStrictEqual(take(seededRandom(43), 3));
    expect(take(seededRandom(7), 1000).every((x) => x >= 0 && x < 1)).toBe(true);
  });

  it('matches unsigned 32-bit arithmetic with wrap-around', () => {
    let x = 0xffffffff;
    const next = seededRandom(-1);
    for (let i = 0; i < 50; i++) {
      x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
      expect(next()).toBe(x / 4294967296);
    }
  });
});
