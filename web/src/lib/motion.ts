// Whether the page's endless decorative loops (the noise field, the candle rail's drift, pulsing
// dots, the mascot's bob, the drifting blobs) may run. They stop where every repaint is costly
// (software rendering, no WebGL), where the system asks for reduced motion, and while the window
// is hidden or unfocused. The CSS loops follow one attribute on the root element: their rules take
// `animation-play-state: var(--loop-state, running)`, and the root sets it to paused.
import { derived, get, writable, type Readable } from 'svelte/store';

const softwareRendering = writable(false);
const reducedMotion = writable(false);
const away = writable(false);

export const loopsAllowed: Readable<boolean> = derived(
  [softwareRendering, reducedMotion, away],
  ([software, reduced, out]) => !software && !reduced && !out,
);

/** Told once the page finds it draws without a GPU; never undone within the page's life. */
export function markSoftwareRendering(): void {
  softwareRendering.set(true);
}

export const prefersReducedMotion = (): boolean =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Keeps `loopsAllowed` and the root's attribute current; returns the stop function. */
export function startMotionWatch(): () => void {
  if (typeof document === 'undefined') return () => {};
  const root = document.documentElement;
  const media = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  const check = () => {
    reducedMotion.set(media?.matches ?? false);
    away.set(document.hidden || !document.hasFocus());
  };
  check();
  document.addEventListener('visibilitychange', check);
  window.addEventListener('focus', check);
  window.addEventListener('blur', check);
  media?.addEventListener?.('change', check);
  const unsubscribe = loopsAllowed.subscribe((on) => {
    if (on) delete root.dataset.loops;
    else root.dataset.loops = 'off';
  });
  return () => {
    unsubscribe();
    document.removeEventListener('visibilitychange', check);
    window.removeEventListener('focus', check);
    window.removeEventListener('blur', check);
    media?.removeEventListener?.('change', check);
    delete root.dataset.loops;
  };
}

export const loopsAllowedNow = (): boolean => get(loopsAllowed);
