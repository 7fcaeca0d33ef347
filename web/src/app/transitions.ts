// Entrance of a newly shown view: a short rise into place. It starts visible (no fade from nothing, no
// blur), so the first frame after a click already shows the new view or its skeleton.
import { cubicOut } from 'svelte/easing';
import type { TransitionConfig } from 'svelte/transition';

export function viewEnter(_node: Element, { duration = 180 }: { duration?: number } = {}): TransitionConfig {
  return {
    duration,
    easing: cubicOut,
    css: (_t, u) => `transform: translateY(${8 * u}px);`,
  };
}
