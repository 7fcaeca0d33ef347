import { afterEach, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { keyedSlots } from './keyedSlots.svelte';

afterEach(() => vi.useRealTimers());

it('hands each key its entry, takes a burst once per gap ending on the newest, and stops with the view', () => {
  vi.useFakeTimers();
  const btc = { v: 1 };
  const store = writable<Record<string, { v: number }>>({ BTC: btc });
  const { slots, stop } = keyedSlots(store, ['BTC', 'ETH'], 250);
  expect(slots.map((s) => s.value)).toStrictEqual([btc, undefined]);

  store.update((m) => ({ ...m, ETH: { v: 2 } }));
  vi.advanceTimersByTime(20);
  store.update((m) => ({ ...m, ETH: { v: 3 } }));
  vi.advanceTimersByTime(100);
  // Within the gap after the first value: nothing drawn yet.
  expect(slots[1].value).toBeUndefined();
  vi.advanceTimersByTime(200);
  expect(slots[1].value).toStrictEqual({ v: 3 });
  expect(slots[0].value).toBe(btc);

  store.update((m) => ({ ...m, ETH: { v: 4 } }));
  stop();
  vi.advanceTimersByTime(1000);
  expect(slots[1].value).toStrictEqual({ v: 3 });
});
