import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { startBootFeeds, type BootFeed } from './boot';
import type { BootProgress } from './stores/market';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(feeds: readonly BootFeed[]) {
  const store = writable<BootProgress>({ total: 0, done: 0, current: '', failed: [], finished: false });
  const reports: [string, unknown][] = [];
  const stop = startBootFeeds(feeds, { gapMs: 40, store, report: (w, e) => reports.push([w, e]) });
  return { store, reports, stop };
}

describe('startBootFeeds', () => {
  it('starts the feeds one by one, a gap apart, also after the last, then finishes', async () => {
    const started: string[] = [];
    const feed = (label: string): BootFeed => [label, () => void started.push(label)];
    const { store } = setup([feed('Prices'), feed('Order book'), feed('Signals')]);

    expect(get(store)).toMatchObject({ total: 3, current: 'Prices' });
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toStrictEqual(['Prices']);
    expect(get(store)).toMatchObject({ done: 1, current: 'Prices', finished: false });
    await vi.advanceTimersByTimeAsync(40);
    expect(started).toStrictEqual(['Prices', 'Order book']);
    await vi.advanceTimersByTimeAsync(40);
    expect(get(store)).toMatchObject({ done: 3, current: 'Signals', finished: false });
    await vi.advanceTimersByTimeAsync(40);
    expect(get(store)).toStrictEqual({ total: 3, done: 3, current: '', failed: [], finished: true });
  });

  it('reports a feed that throws as "feed:{label}", lists it as failed and starts the rest', async () => {
    const boom = new Error('no listener');
    const after = vi.fn();
    const { store, reports } = setup([
      ['News', () => {
        throw boom;
      }],
      ['Macro', after],
    ]);
    await vi.advanceTimersByTimeAsync(200);
    expect(reports).toStrictEqual([['feed:News', boom]]);
    expect(after).toHaveBeenCalledOnce();
    expect(get(store)).toMatchObject({ done: 2, failed: ['News'], finished: true });
  });

  it('stops the started feeds and cancels the rest, even when a stop function throws', async () => {
    const stops: string[] = [];
    const late = vi.fn();
    const { stop, store } = setup([
      ['A', () => () => stops.push('A')],
      ['B', () => () => {
        throw new Error('stop failed');
      }],
      ['C', () => () => stops.push('C')],
      ['D', late],
    ]);
    await vi.advanceTimersByTimeAsync(100);
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(stops).toStrictEqual(['A', 'C']);
    expect(late).not.toHaveBeenCalled();
    expect(get(store).finished).toBe(false);
  });

  it('with no feeds shows an empty current label and finishes', async () => {
    const { store } = setup([]);
    expect(get(store)).toMatchObject({ total: 0, current: '' });
    await vi.advanceTimersByTimeAsync(0);
    expect(get(store).finished).toBe(true);
  });
});
