// Shared set-up of the browser tests: a static server for the built page on 127.0.0.1, headless
// Chromium that may reach nothing else, and a fake desktop shell for the in-shell paths.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export interface StaticServer {
  origin: string;
  /** Every path asked for, in order. */
  requests: string[];
  close(): Promise<void>;
}

export async function serveDist(root = process.env.VORLAN_E2E_DIST ?? fileURLToPath(new URL('../dist', import.meta.url))): Promise<StaticServer> {
  const base = resolve(root);
  const requests: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    requests.push(path);
    const file = normalize(join(base, path === '/' ? 'index.html' : path));
    if (!file.startsWith(base + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

// Chromium's headless shell: it starts and loads a page in about a third of the full browser's
// time, and the tests need nothing of the full browser's.
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.VORLAN_CHROMIUM ?? '/usr/bin/chromium-headless-shell',
    headless: true,
    // Playwright adds --headless and a fresh --user-data-dir of its own.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

export interface ShellAnswers {
  /** Command name -> result; commands not listed answer null. */
  [cmd: string]: unknown;
}

/** An answer that fails the command with `message`, as the back end's error text. */
export const shellError = (message: string) => ({ __shellError: message });

export interface Invocation {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/** An answer for the calls of `cmd` whose arguments contain each text of `when`; the first match wins. */
export interface ShellRoute {
  cmd: string;
  when?: Record<string, string>;
  /** false: the command fails with `value` as its error text. */
  ok?: boolean;
  value: unknown;
}

/**
 * Plays the desktop shell's side of the bridge from document start: the marker, the relay of
 * 'vorlan:invoke', 'vorlan:open' and 'vorlan:reading', answers through __vorlanSettle.
 */
export interface FetchAnswer {
  /** The first answer whose prefix starts the fetched URL is used. */
  prefix: string;
  /** The proxy's error text ("HTTP 429"); without it the body is answered. */
  error?: string;
  body?: unknown;
}

function fakeShellScript({
  answers,
  early,
  rejects,
  fetches,
  routes,
}: {
  answers: ShellAnswers;
  early: Array<[string, unknown]>;
  rejects: Record<string, string>;
  fetches: FetchAnswer[];
  routes: ShellRoute[];
}) {
  const w = window as unknown as Record<string, unknown> & {
    __vorlanSettle?: (id: number, ok: boolean, value: unknown) => void;
  };
  // What the page's views read of the events the shell sends only for what is read (`vorlan:reading`).
  const record = { invocations: [] as unknown[], opened: [] as string[], reading: {} as Record<string, string[]> };
  w.__VORLAN_SHELL__ = true;
  w.__fakeShell = record;
  document.addEventListener('vorlan:invoke', (e) => {
    const detail = (e as CustomEvent).detail as string;
    const msg = JSON.parse(detail) as { id: number; cmd: string; args?: Record<string, unknown> };
    record.invocations.push(msg);
    // http_fetch answers by URL, as the proxy would: the body as text, or the proxy's error text.
    const fetched = msg.cmd === 'http_fetch' ? fetches.find((f) => String(msg.args?.url ?? '').startsWith(f.prefix)) : undefined;
    if (fetched) {
      const ok = fetched.error === undefined;
      const value = ok ? JSON.stringify(fetched.body ?? null) : fetched.error;
      setTimeout(() => w.__vorlanSettle?.(msg.id, ok, value), 0);
      return;
    }
    const route = routes.find(
      (r) => r.cmd === msg.cmd && Object.entries(r.when ?? {}).every(([k, text]) => String(msg.args?.[k] ?? '').includes(text)),
    );
    const value = route ? route.value : Object.hasOwn(answers, msg.cmd) ? answers[msg.cmd] : null;
    // An answer may also stand for the shell's error: { __shellError: text }.
    const marked = (value as { __shellError?: string } | null)?.__shellError;
    const failed = route ? route.ok === false : Object.hasOwn(rejects, msg.cmd) || marked !== undefined;
    const error = route ? route.value : marked ?? rejects[msg.cmd];
    // Answers arrive later, from another script evaluation, as the shell's do.
    setTimeout(() => w.__vorlanSettle?.(msg.id, !failed, failed ? error : JSON.parse(JSON.stringify(value))), 0);
  });
  document.addEventListener('vorlan:open', (e) => {
    record.opened.push((e as CustomEvent).detail as string);
  });
  document.addEventListener('vorlan:reading', (e) => {
    Object.assign(record.reading, JSON.parse((e as CustomEvent).detail as string));
  });
  document.addEventListener('DOMContentLoaded', () => document.dispatchEvent(new Event('vorlan:shell-ready')));
  // Events of venues that connected while the page loaded: delivered the moment the page's event
  // entry point exists, before any feed has registered a listener.
  if (early.length > 0) {
    let entry: ((batch: unknown) => void) | undefined;
    Object.defineProperty(w, '__vorlanEvents', {
      configurable: true,
      get: () => entry,
      set: (fn: (batch: unknown) => void) => {
        entry = fn;
        fn(early);
      },
    });
  }
}

export interface OpenOptions {
  shell?: ShellAnswers | false;
  /** Paths (regular expression on the URL path) whose requests fail; the list may change later. */
  failing?: RegExp[];
  /** Keep the page's animations; otherwise the context asks for reduced motion, which is cheaper. */
  motion?: boolean;
  /** Paths answered with this script instead of the built file. */
  replaced?: { path: RegExp; script: string };
  /** Command name -> error text the fake shell fails it with (with `shell` only). */
  rejects?: Record<string, string>;
  /** Answers by command arguments, ahead of `shell` and `rejects` (with `shell` only). */
  routes?: ShellRoute[];
  /** Events the fake shell delivers as soon as the page can take events (with `shell` only). */
  early?: Array<[string, unknown]>;
  viewport?: { width: number; height: number };
  /** Answers of `http_fetch` by URL prefix (with `shell` only); other URLs answer as `shell` says. */
  fetches?: FetchAnswer[];
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Requests that were refused because they left 127.0.0.1. */
  blocked: string[];
  pageErrors: string[];
}

export async function openPage(browser: Browser, server: StaticServer, options: OpenOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1440, height: 900 },
    reducedMotion: options.motion ? 'no-preference' : 'reduce',
  });
  const blocked: string[] = [];
  const ours = new URL(server.origin);
  // Nothing but our own server may be reached.
  await context.route(
    (url) => url.host !== ours.host,
    (route) => {
      blocked.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  const failing = options.failing;
  if (failing) {
    await context.route(
      (url) => failing.some((re) => re.test(url.pathname)),
      (route) => (failing.some((re) => re.test(new URL(route.request().url()).pathname)) ? route.abort('failed') : route.continue()),
    );
  }
  const replaced = options.replaced;
  if (replaced) {
    await context.route(
      (url) => replaced.path.test(url.pathname),
      (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: replaced.script }),
    );
  }
  if (options.shell) {
    await context.addInitScript(fakeShellScript, {
      // An empty journal unless the test says otherwise, as the back end answers without a notes file.
      answers: { notes_load: '[]', ...options.shell },
      early: options.early ?? [],
      rejects: options.rejects ?? {},
      fetches: options.fetches ?? [],
      routes: options.routes ?? [],
    });
  }
  const page = await context.newPage();
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(server.origin + '/index.html');
  return { context, page, blocked, pageErrors };
}

/** Delivers events the way the shell does: one batch through __vorlanEvents. */
export function emit(page: Page, events: ReadonlyArray<readonly [string, unknown]>): Promise<void> {
  return page.evaluate((batch) => {
    (window as unknown as { __vorlanEvents: (b: unknown) => void }).__vorlanEvents(batch);
  }, events as Array<[string, unknown]>);
}

/** The keys of `name` the page's views read, as the fake shell was last told (`vorlan:reading`). */
export function readKeys(page: Page, name: string): Promise<string[]> {
  return page.evaluate((name) => (window as unknown as { __fakeShell: { reading: Record<string, string[]> } }).__fakeShell.reading[name] ?? [], name);
}

export function invocations(page: Page): Promise<Invocation[]> {
  return page.evaluate(() => (window as unknown as { __fakeShell: { invocations: Invocation[] } }).__fakeShell.invocations);
}

export function opened(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __fakeShell: { opened: string[] } }).__fakeShell.opened);
}

/**
 * Registers the hooks of a test file: one server and one browser for the file, a fresh context
 * per page, closed after each test.
 */
export function browserSuite(hooks: {
  beforeAll: (fn: () => Promise<void>) => void;
  afterAll: (fn: () => Promise<void>) => void;
  afterEach: (fn: () => Promise<void>) => void;
}) {
  let server: StaticServer;
  let browser: Browser;
  let pages: OpenedPage[] = [];
  hooks.beforeAll(async () => {
    [server, browser] = await Promise.all([serveDist(), launchBrowser()]);
  });
  hooks.afterEach(async () => {
    await Promise.all(pages.map((p) => p.context.close()));
    pages = [];
  });
  hooks.afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    server: () => server,
    async open(options: OpenOptions = {}) {
      const opened = await openPage(browser, server, options);
      pages.push(opened);
      return opened;
    },
  };
}

export const sidebarItem = (page: Page, id: string) => page.locator(`nav.sidebar button.item[data-view="${id}"]`);
export const view = (page: Page, id: string) => page.locator(`.content section[data-view="${id}"]`);

/**
 * Length of the cost measurements' windows: 30 s under `VORLAN_E2E_COST=1` (`make bench`), where the
 * figures are taken, and 5 s in the test run, which only checks the behaviour they show.
 */
export const COST_SECONDS = process.env.VORLAN_E2E_COST ? 30 : 5;
