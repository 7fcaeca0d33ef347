// One reactive slot per key of a keyed store, so a change to one coin's entry redraws only that
// coin's row: the store's other entries keep their identity and their slots do not notify. Live
// rates bring a bias per candle push, far faster than anyone reads a grid: changes are taken at
// most once per `gapMs` and per animation frame (so not at all while the window is hidden), always
// ending on the newest value.
import type { Readable } from 'svelte/store';
import { frameSnapshot } from '../../lib/frameSnapshot';

export class Slot<T> {
  value = $state.raw<T | undefined>(undefined);
  constructor(readonly key: string) {}
}

export interface KeyedSlots<T> {
  slots: Slot<T>[];
  /** Ends the subscription; call it when the view closes. */
  stop: () => void;
}

export const SLOT_GAP_MS = 250;

export function keyedSlots<T>(
  store: Readable<Readonly<Record<string, T>>>,
  keys: readonly string[],
  gapMs = SLOT_GAP_MS,
): KeyedSlots<T> {
  const slots = keys.map((k) => new Slot<T>(k));
  const apply = (map: Readonly<Record<string, T>>) => {
    last = Date.now();
    for (const slot of slots) {
      const next = map[slot.key];
      if (slot.value !== next) slot.value = next;
    }
  };
  let last = -Infinity;
  let latest: Readonly<Record<string, T>>;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stopFrames = frameSnapshot(store, (map) => {
    latest = map;
    if (timer !== undefined) return;
    const wait = last + gapMs - Date.now();
    if (wait <= 0) return apply(map);
    timer = setTimeout(() => {
      timer = undefined;
      apply(latest);
    }, wait);
  });
  return {
    slots,
    stop: () => {
      stopFrames();
      clearTimeout(timer);
    },
  };
}
