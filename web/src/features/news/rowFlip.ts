// Rows of a long list move into place only where someone can see them: a headline arriving at
// the top shifts every row, and animating the ones below the fold costs frames for nothing.
import { flip } from 'svelte/animate';
import { prefersReducedMotion } from '../../lib/motion';

type FlipParams = Parameters<typeof flip>[2];

export function visibleFlip(node: Element, rects: { from: DOMRect; to: DOMRect }, params?: FlipParams) {
  const height = typeof window === 'undefined' ? 0 : window.innerHeight;
  const seen = (r: DOMRect) => r.bottom > 0 && r.top < height;
  if (prefersReducedMotion() || document.hidden || (!seen(rects.from) && !seen(rects.to))) return { duration: 0 };
  return flip(node, rects, params);
}
