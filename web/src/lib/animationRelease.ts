// WebKit keeps a script animation alive after it is cancelled, and its finish handler with it.
// Svelte's transitions cancel the stand-in animation of their delay from inside that very handler,
// whose closure holds the transition's element: every view, feed row and pill that ever came in
// stayed in memory with its whole tree. A cancelled animation lets go of its handler.

let installed = false;

/** From now on, an animation that is cancelled drops its finish handler. */
export function releaseCancelledAnimations(): void {
  if (installed || typeof Element === 'undefined' || typeof Element.prototype.animate !== 'function') return;
  installed = true;
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (this: Element, ...args: Parameters<Element['animate']>): Animation {
    const animation = animate.apply(this, args);
    // After the cancel event, so a handler that cancels its own animation still runs to its end.
    animation.addEventListener('cancel', () => queueMicrotask(() => (animation.onfinish = null)), { once: true });
    return animation;
  };
}
