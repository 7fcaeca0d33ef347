// Entrance of a newly shown view: rise, grow and sharpen into place.
import { cubicOut } from 'svelte/easing';
import type { TransitionConfig } from 'svelte/transition';

export function viewEnter(_node: Element, { duration = 320 }: { duration?: number } = {}): TransitionConfig {
  return {
    duration,
    easing: cubicOut,
    css: (t, u) =>
      `opacity: ${t}; transform: translateY(${12 * u}px) scale(${0.985 + 0.015 * t}); filter: blur(${4 * u}px);`,
  };
}
