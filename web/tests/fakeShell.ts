// A fake page environment that plays the desktop shell's side of the bridge: the isolated-world
// relay of `vorlan:invoke`, `vorlan:open`, `vorlan:listening` and `vorlan:reading` to the "vorlan"
// handler, and the main-world script evaluations through which answers and events come back.
import { vi } from 'vitest';

export interface Invocation {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeLink extends EventTarget {
  rel = '';
  href = '';
}

export interface FakeDocument extends EventTarget {
  head: { links: FakeLink[]; appendChild(link: FakeLink): FakeLink };
  createElement(tag: string): FakeLink;
}

export interface FakeWindow extends EventTarget {
  __VORLAN_SHELL__?: boolean;
  __vorlanFlush?: () => Promise<void>;
  __vorlanSettle?: (id: number, ok: boolean, value: unknown) => void;
  __vorlanEvents?: (batch: ReadonlyArray<readonly [string, unknown]>) => void;
  open: ReturnType<typeof vi.fn>;
}

export interface FakeShell {
  window: FakeWindow;
  document: FakeDocument;
  /** Every message the relay handed to the "vorlan" handler, as posted. */
  posted: string[];
  invocations(): Invocation[];
  opened(): string[];
  /** What the shell evaluates to answer `id`; `valueJson` is inserted as a literal. */
  settle(id: number, ok: boolean, valueJson: string): void;
  /** What the shell evaluates to deliver queued events; payloads are JSON texts. */
  emit(events: ReadonlyArray<readonly [string, string]>): void;
  /** The marker script of the shell arriving late. */
  markShell(): void;
  /** Answers every command from now on through `handler`, asynchronously. */
  autoAnswer(handler: (inv: Invocation) => { ok: boolean; value: unknown }): void;
}

export function installFakePage({ shell }: { shell: boolean }): FakeShell {
  const links: FakeLink[] = [];
  const document = Object.assign(new EventTarget(), {
    head: {
      links,
      appendChild(link: FakeLink) {
        links.push(link);
        return link;
      },
    },
    createElement: () => new FakeLink(),
  }) as FakeDocument;
  const window: FakeWindow = Object.assign(new EventTarget(), { open: vi.fn() });
  if (shell) window.__VORLAN_SHELL__ = true;

  const posted: string[] = [];
  let answer: ((inv: Invocation) => { ok: boolean; value: unknown }) | undefined;

  const evaluate = (script: string) => new Function('window', script)(window);

  const fake: FakeShell = {
    window,
    document,
    posted,
    invocations: () => posted.map((m) => JSON.parse(m)).filter((m) => 'cmd' in m),
    opened: () => posted.map((m) => JSON.parse(m)).filter((m) => 'open' in m).map((m) => m.open),
    settle: (id, ok, valueJson) => evaluate(`window.__vorlanSettle(${id}, ${ok}, ${valueJson});`),
    emit: (events) =>
      evaluate(`window.__vorlanEvents([${events.map(([n, p]) => `[${JSON.stringify(n)}, ${p}]`).join(', ')}]);`),
    markShell: () => {
      window.__VORLAN_SHELL__ = true;
      document.dispatchEvent(new Event('vorlan:shell-ready'));
    },
    autoAnswer: (handler) => {
      answer = handler;
    },
  };

  // The isolated-world relay: only strings reach the handler, exactly as dispatched.
  document.addEventListener('vorlan:invoke', (e) => {
    const detail = (e as CustomEvent).detail as string;
    posted.push(detail);
    if (answer) {
      const inv = JSON.parse(detail) as Invocation;
      const { ok, value } = answer(inv);
      void Promise.resolve().then(() => fake.settle(inv.id, ok, JSON.stringify(value ?? null)));
    }
  });
  document.addEventListener('vorlan:open', (e) => {
    posted.push(JSON.stringify({ open: (e as CustomEvent).detail }));
  });
  document.addEventListener('vorlan:listening', () => posted.push(JSON.stringify({ listening: true })));
  document.addEventListener('vorlan:reading', (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail === 'string') posted.push(JSON.stringify({ reading: JSON.parse(detail) }));
  });

  vi.stubGlobal('window', window);
  vi.stubGlobal('document', document);
  return fake;
}

/** Lets pending promise callbacks run. */
export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
