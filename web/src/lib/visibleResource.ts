// A view's hold on a polling resource that lets go while the page is hidden, so nothing polls
// for a window nobody sees; the last state stays shown and a fresh load runs on return.
import type { Resource, ResourceState } from './resource';

export function subscribeWhileVisible<T>(
  resource: Resource<T>,
  run: (state: ResourceState<T>) => void,
  doc: Pick<Document, 'hidden' | 'addEventListener' | 'removeEventListener'> | undefined = typeof document === 'undefined' ? undefined : document,
): () => void {
  let stop: (() => void) | null = null;
  const sync = () => {
    if (doc?.hidden) {
      stop?.();
      stop = null;
    } else if (!stop) {
      stop = resource.subscribe(run);
    }
  };
  sync();
  doc?.addEventListener('visibilitychange', sync);
  return () => {
    doc?.removeEventListener('visibilitychange', sync);
    stop?.();
    stop = null;
  };
}
