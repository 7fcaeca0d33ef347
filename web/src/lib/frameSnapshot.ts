// A store's newest value taken at most once per animation frame, so a burst of book pushes draws once.
import type { Readable } from 'svelte/store';

export function frameSnapshot<T>(store: Readable<T>, apply: (value: T) => void): () => void {
  let pending = false;
  let latest: T;
  let frame = 0;
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: FrameRequestCallback) => setTimeout(() => f(0), 16) as unknown as number;
  const caf = typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame : (id: number) => clearTimeout(id);
  let first = true;
  const stop = store.subscribe((v) => {
    latest = v;
    if (first) {
      first = false;
      apply(v);
      return;
    }
    if (pending) return;
    pending = true;
    frame = raf(() => {
      pending = false;
      apply(latest);
    });
  });
  return () => {
    stop();
    if (pending) caf(frame);
  };
}
