// Work that must be done before the page goes: a pending save, say. It runs on `pagehide` (a reload
// or the page being left), and when the window is closed: the shell then calls __vorlanFlush and
// waits for it, up to a short deadline, before it closes the window.

type Flush = () => unknown;

const flushes = new Set<Flush>();

/** Runs `flush` whenever the page is about to go; the result removes it again. */
export function onLeave(flush: Flush): () => void {
  flushes.add(flush);
  return () => flushes.delete(flush);
}

/** Runs every flush now; settles once all have (a failed one is their own to report). */
export function flushBeforeLeaving(): Promise<void> {
  const runs = [...flushes].map((flush) => {
    try {
      return Promise.resolve(flush()).catch(() => undefined);
    } catch {
      return Promise.resolve();
    }
  });
  return Promise.all(runs).then(() => undefined);
}

if (typeof window !== 'undefined') {
  window.__vorlanFlush = flushBeforeLeaving;
  window.addEventListener?.('pagehide', () => void flushBeforeLeaving());
}
