// One reactive slot per key of a keyed store, so a change to one coin's entry redraws only that
// coin's row: the store's other entries keep their identity and their slots do not notify. A burst
// of events (a bias per candle push) is taken at most once per frame, and not at all while hidden.
import type { Readable } from 'svelte/store';
import { frameSnapshot } from './frameSnapshot';

export class Slot<T> {
  value = $state.raw<T | undefined>(undefined);
  constructor(readonly key: string) {}
}

export interface KeyedSlots<T> {
  slots: Slot<T>[];
  /** Ends the subscription; call it when the view closes. */
  stop: () => void;
}

export function keyedSlots<T>(store: Readable<Readonly<Record<string, T>>>, keys: readonly string[]): KeyedSlots<T> {
  const slots = keys.map((k) => new Slot<T>(k));
  const stop = frameSnapshot(store, (map) => {
    for (const slot of slots) {
      const next = map[slot.key];
      if (slot.value !== next) slot.value = next;
    }
  });
  return { slots, stop };
}
