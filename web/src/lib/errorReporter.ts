// Every page error ends here: filtered, de-duplicated, written to the console and handed to the
// back end's client error log.
import { logClientError } from './backendApi';

const NOISE = /ResizeObserver loop|Script error\.?$/;
const REPEAT_MS = 10_000;
const MAX_KEYS = 200;

export interface ErrorReporterDeps {
  now: () => number;
  send: (message: string) => void;
  log: (...args: unknown[]) => void;
}

function describe(error: unknown): string {
  if (error instanceof Error || (typeof error === 'object' && error !== null)) {
    const e = error as { stack?: unknown; message?: unknown };
    if (typeof e.stack === 'string' && e.stack) return e.stack;
    if (typeof e.message === 'string' && e.message) return e.message;
  }
  return safeText(error);
}

function safeText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function messageOf(error: unknown): string {
  const m = (error as { message?: unknown } | null)?.message;
  return typeof m === 'string' ? m : safeText(error);
}

export function createErrorReporter(deps: ErrorReporterDeps) {
  const lastSent = new Map<string, number>();

  return function reportClientError(where: string, error: unknown): void {
    try {
      const text = describe(error);
      if (NOISE.test(messageOf(error))) return;
      const key = `${where}|${text.slice(0, 200)}`;
      const now = deps.now();
      const last = lastSent.get(key);
      if (last !== undefined && now - last < REPEAT_MS) return;
      lastSent.set(key, now);
      if (lastSent.size > MAX_KEYS) lastSent.clear();
      deps.log(`[${where}]`, error);
      deps.send(`${where}: ${text}`);
    } catch {
      // the reporter must never raise errors of its own
    }
  };
}

export const reportClientError = createErrorReporter({
  now: () => Date.now(),
  send: (message) => void logClientError(message),
  log: (...args) => console.error(...args),
});

/** Reports the window's uncaught errors as "window" and unhandled rejections as "promise". */
export function installGlobalErrorHandlers(report: (where: string, error: unknown) => void = reportClientError): () => void {
  if (typeof window === 'undefined') return () => {};
  const onError = (e: ErrorEvent) => report('window', e.error ?? e.message);
  const onRejection = (e: PromiseRejectionEvent) => report('promise', e.reason);
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}
