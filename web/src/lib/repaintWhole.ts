// Once a frame's changes come to more than ten separate boxes, WebKit (drawing without
// compositing) repaints the one box around them all, often the whole window. A panel whose shown
// figures change in several places therefore repaints as one box: its background flips to a colour
// the eye cannot tell from the panel's, so the engine repaints all of it and the pieces inside fold
// into that box.

const ALMOST_PANEL = 'color-mix(in srgb, var(--bg-panel) 99.5%, transparent)';

type Shown = readonly unknown[];

const sameShown = (a: Shown, b: Shown) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/** `use:repaintWhole={[...what the panel shows]}`: a change in any of them repaints the whole panel. */
export function repaintWhole(node: HTMLElement, shown: Shown) {
  let last = shown;
  let flipped = false;
  return {
    update(next: Shown) {
      if (sameShown(last, next)) return;
      last = next;
      flipped = !flipped;
      node.style.backgroundColor = flipped ? ALMOST_PANEL : '';
    },
  };
}
