// What every chart view does between opening and closing: timers that sleep while the page is
// hidden, a size observer on its chart box, work started later, and one place that stops it all.

export interface ViewLifecycle {
  /** True once the view has closed; work that finishes later checks it before touching anything. */
  readonly closed: boolean;
  /** Runs `stop` when the view closes (at once when it already has). */
  onClose(stop: () => void): void;
  /** `fn` every `ms` while the page is visible; a hidden page skips the ticks. */
  every(ms: number, fn: () => void): void;
  /** `fn` once after `ms`, unless the view closed first. */
  after(ms: number, fn: () => void): void;
  /** `fn` with the element's content height and width now and after every change of its size. */
  observeSize(el: Element, fn: (size: { width: number; height: number }) => void): void;
  /** Stops everything, newest first. */
  close(): void;
}

export function createViewLifecycle(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): ViewLifecycle {
  let closed = false;
  const stops: (() => void)[] = [];
  const hidden = () => doc?.hidden === true;
  const life: ViewLifecycle = {
    get closed() {
      return closed;
    },
    onClose(stop) {
      if (closed) stop();
      else stops.push(stop);
    },
    every(ms, fn) {
      const timer = setInterval(() => {
        if (!hidden()) fn();
      }, ms);
      life.onClose(() => clearInterval(timer));
    },
    after(ms, fn) {
      const timer = setTimeout(() => {
        if (!closed) fn();
      }, ms);
      life.onClose(() => clearTimeout(timer));
    },
    observeSize(el, fn) {
      const rect = el.getBoundingClientRect();
      fn({ width: rect.width, height: rect.height });
      if (typeof ResizeObserver === 'undefined') return;
      const ro = new ResizeObserver((entries) => {
        const box = entries.at(-1)?.contentRect;
        if (box && !closed) fn({ width: box.width, height: box.height });
      });
      ro.observe(el);
      life.onClose(() => ro.disconnect());
    },
    close() {
      if (closed) return;
      closed = true;
      for (const stop of stops.splice(0).reverse()) stop();
    },
  };
  return life;
}
