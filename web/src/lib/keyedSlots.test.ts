import { afterEach, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { keyedSlots } from './keyedSlots.svelte';

afterEach(() => vi.useRealTimers());

it('hands each key its entry, takes a burst once per frame, and stops with the view', () => {
  vi.useFakeTimers();
  const btc = { v: 1 };
  const store = writable<Record<string, { v: number }>>({ BTC: btc });
  const { slots, stop } = keyedSlots(store, ['BTC', 'ETH']);
  expect(slots.map((s) => s.value)).toStrictEqual([btc, undefined]);

  store.update((m) => ({ ...m, ETH: { v: 2 } }));
  store.update((m) => ({ ...m, ETH: { v: 3 } }));
  // Not yet drawn: the frame has not come.
  expect(slots[1].value).toBeUndefined();
  vi.advanceTimersByTime(20);
  expect(slots[1].value).toStrictEqual({ v: 3 });
  expect(slots[0].value).toBe(btc);

  stop();
  store.set({ BTC: { v: 9 } });
  vi.advanceTimersByTime(20);
  expect(slots[0].value).toBe(btc);
});
