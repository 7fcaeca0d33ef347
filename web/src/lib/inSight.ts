// Which of a view's panels are on screen or about to be: a panel scrolled out of sight need not be
// fed. A panel counts as in sight from the moment it is mounted until the engine says otherwise, so
// a view that opens reads at once what it shows.

/** A little beyond the scroller's edges, so a panel scrolled towards has its data when it shows. */
const AHEAD = '48px';

function scroller(node: Element): Element | null {
  for (let el = node.parentElement; el; el = el.parentElement) {
    const y = getComputedStyle(el).overflowY;
    if (y === 'auto' || y === 'scroll') return el;
  }
  return null;
}

export interface SightWatch {
  /** `use:watch={key}` on each panel; a panel keeps its key for its life (a keyed `each`). */
  watch(node: Element, key: string): { destroy(): void };
  stop(): void;
}

/** Calls `onChange` with the keys of the watched panels in sight whenever that set changes. */
export function watchSight(onChange: (inSight: ReadonlySet<string>) => void): SightWatch {
  const keyOf = new Map<Element, string>();
  const inSight = new Set<string>();
  let observer: IntersectionObserver | null = null;
  let told = '';
  const tell = () => {
    const now = [...inSight].sort().join('\n');
    if (now === told) return;
    told = now;
    onChange(new Set(inSight));
  };
  const observe = (node: Element) => {
    // No engine support (the tests' document): everything counts as in sight.
    if (typeof IntersectionObserver === 'undefined') return;
    observer ??= new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const key = keyOf.get(e.target);
          if (key === undefined) continue;
          if (e.isIntersecting) inSight.add(key);
          else inSight.delete(key);
        }
        tell();
      },
      { root: scroller(node), rootMargin: AHEAD },
    );
    observer.observe(node);
  };
  return {
    watch(node, key) {
      keyOf.set(node, key);
      inSight.add(key);
      tell();
      observe(node);
      return {
        destroy() {
          observer?.unobserve(node);
          keyOf.delete(node);
          inSight.delete(key);
          tell();
        },
      };
    },
    stop() {
      observer?.disconnect();
      observer = null;
      keyOf.clear();
    },
  };
}
