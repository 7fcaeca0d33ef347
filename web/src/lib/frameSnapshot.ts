// A store's newest value taken at most once per animation frame, so a burst of book pushes draws once.
// It rides the page's one frame callback; where no frames come at all, a short timer stands in.
import type { Readable } from 'svelte/store';
import { cancelFrameJob, framesAvailable, onNextFrame } from './frameLoop';

export function frameSnapshot<T>(store: Readable<T>, apply: (value: T) => void): () => void {
  let pending = false;
  let latest: T;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let first = true;
  const job = () => {
    pending = false;
    timer = undefined;
    apply(latest);
  };
  const stop = store.subscribe((v) => {
    latest = v;
    if (first) {
      first = false;
      apply(v);
      return;
    }
    if (pending) return;
    pending = true;
    if (framesAvailable()) onNextFrame(job);
    else timer = setTimeout(job, 16);
  });
  return () => {
    stop();
    if (!pending) return;
    pending = false;
    cancelFrameJob(job);
    clearTimeout(timer);
  };
}
