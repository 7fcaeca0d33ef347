// Command half of the page ↔ shell bridge: requests go out as a document event that the shell's
// isolated-world script relays to its message handler; answers come back through __vorlanSettle.

export const INVOKE_EVENT = 'vorlan:invoke';

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

const pending = new Map<number, Pending>();
let lastId = 0;

/** Settles the promise of `id`; unknown and already settled ids are ignored. */
export function settle(id: number, ok: boolean, value: unknown): void {
  const entry = pending.get(id);
  if (!entry) return;
  pending.delete(id);
  if (ok) entry.resolve(value);
  else entry.reject(value);
}

/** Runs back-end command `cmd`; resolves with its JSON result, rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = ++lastId;
    let detail: string;
    try {
      detail = JSON.stringify({ id, cmd, args });
    } catch (err) {
      reject(err);
      return;
    }
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    document.dispatchEvent(new CustomEvent(INVOKE_EVENT, { detail }));
  });
}

if (typeof window !== 'undefined') window.__vorlanSettle = settle;
