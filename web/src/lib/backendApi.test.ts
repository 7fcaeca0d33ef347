import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeLink, flush, installFakePage, type FakeShell } from '../../tests/fakeShell';

type Api = typeof import('./backendApi');

afterEach(() => {
  vi.useRealTimers();
  vi.doUnmock('./shell/invoke');
  vi.doUnmock('./shell/events');
});

/** A fresh copy of the module, evaluated against whatever page the test set up. */
async function freshApi(): Promise<Api> {
  vi.resetModules();
  return import('./backendApi');
}

/** Inside the shell with the command layer replaced by a mock. */
async function apiWithMockedInvoke(answer: (cmd: string, args: unknown) => unknown = () => null) {
  const shell = installFakePage({ shell: true });
  const invoke = vi.fn(async (cmd: string, args: unknown) => answer(cmd, args));
  vi.doMock('./shell/invoke', () => ({ invoke }));
  const api = await freshApi();
  return { api, invoke, shell };
}

/** Whether a promise has settled after the pending microtasks ran, without touching timers. */
async function settledNow<T>(p: Promise<T>): Promise<{ done: boolean; value?: T }> {
  const state: { done: boolean; value?: T } = { done: false };
  p.then((value) => Object.assign(state, { done: true, value }));
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return state;
}

describe('shellReady', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('resolves false at once when there is no window at all', async () => {
    const api = await freshApi();
    expect(await settledNow(api.shellReady)).toStrictEqual({ done: true, value: false });
    expect(api.inDesktopShell).toBe(false);
  });

  it('resolves true at once when the shell marked the page before it loaded', async () => {
    installFakePage({ shell: true });
    const api = await freshApi();
    expect(api.inDesktopShell).toBe(true);
    expect(await settledNow(api.shellReady)).toStrictEqual({ done: true, value: true });
  });

  it('gives up with false after 100 checks 10 ms apart in a plain browser', async () => {
    const page = installFakePage({ shell: false });
    const api = await freshApi();
    await vi.advanceTimersByTimeAsync(989);
    expect((await settledNow(api.shellReady)).done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settledNow(api.shellReady)).toStrictEqual({ done: true, value: false });
    expect(vi.getTimerCount()).toBe(0);

    page.window.__VORLAN_SHELL__ = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.inDesktopShell).toBe(false);
  });

  it('turns true on the next check when the marker shows up late, after earlier calls got previews', async () => {
    const page = installFakePage({ shell: false });
    const api = await freshApi();
    expect(api.inDesktopShell).toBe(false);
    await expect(api.listAlerts()).resolves.toStrictEqual([]);

    await vi.advanceTimersByTimeAsync(500);
    page.window.__VORLAN_SHELL__ = true;
    await vi.advanceTimersByTimeAsync(10);
    expect(await settledNow(api.shellReady)).toStrictEqual({ done: true, value: true });
    expect(api.inDesktopShell).toBe(true);
    expect(page.posted).toStrictEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('turns true as soon as the shell announces itself, without waiting for a check', async () => {
    const page = installFakePage({ shell: false });
    const api = await freshApi();
    await vi.advanceTimersByTimeAsync(33);
    page.markShell();
    expect(await settledNow(api.shellReady)).toStrictEqual({ done: true, value: true });
    expect(api.inDesktopShell).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('command wrappers inside the shell', () => {
  const calls: [string, (api: Api) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['searchCryptoRepos', (a) => a.searchCryptoRepos('grid bot', 'trending'), 'search_crypto_repos', { query: 'grid bot', category: 'trending' }],
    ['getCandleHistory', (a) => a.getCandleHistory('BTC', '1h'), 'get_candle_history', { symbol: 'BTC', interval: '1h' }],
    ['fetchCandles defaults', (a) => a.fetchCandles('BTC', '15m'), 'fetch_candles', { symbol: 'BTC', interval: '15m', limit: 1000, market: 'perp' }],
    ['fetchCandles given', (a) => a.fetchCandles('ETH', '1d', 300, 'spot'), 'fetch_candles', { symbol: 'ETH', interval: '1d', limit: 300, market: 'spot' }],
    ['fetchDepth default', (a) => a.fetchDepth('ETH'), 'fetch_depth', { symbol: 'ETH', rangePct: 10 }],
    ['fetchDepth given', (a) => a.fetchDepth('BTC', 2.5), 'fetch_depth', { symbol: 'BTC', rangePct: 2.5 }],
    ['fetchBigTrades default', (a) => a.fetchBigTrades('BTC'), 'fetch_big_trades', { symbol: 'BTC', minUsd: 100000 }],
    ['notesLoad', (a) => a.notesLoad(), 'notes_load', {}],
    ['notesSave', (a) => a.notesSave('[{"id":"n1","text":"long"}]'), 'notes_save', { json: '[{"id":"n1","text":"long"}]' }],
    ['logClientError', (a) => a.logClientError('feed:Prices: boom'), 'log_client_error', { message: 'feed:Prices: boom' }],
    ['httpFetch defaults', (a) => a.httpFetch('https://www.okx.com/x'), 'http_fetch', { url: 'https://www.okx.com/x', method: 'GET', body: null }],
    ['getSettings', (a) => a.getSettings(), 'get_settings', {}],
    ['saveSettings', (a) => a.saveSettings({ eiaApiKey: 'k' } as never), 'save_settings', { settings: { eiaApiKey: 'k' } }],
    ['testTelegramDestination', (a) => a.testTelegramDestination('123:abc', '-100'), 'test_telegram_destination', { botToken: '123:abc', chatId: '-100' }],
    ['listAlerts', (a) => a.listAlerts(), 'list_alerts', {}],
    ['addAlert', (a) => a.addAlert('BTC', 70000.5, 'above'), 'add_alert', { symbol: 'BTC', targetPrice: 70000.5, direction: 'above' }],
    ['removeAlert', (a) => a.removeAlert('uuid-1'), 'remove_alert', { id: 'uuid-1' }],
    ['listNewsKeywords', (a) => a.listNewsKeywords(), 'list_news_keywords', {}],
    ['addNewsKeyword', (a) => a.addNewsKeyword(' ETF '), 'add_news_keyword', { keyword: ' ETF ' }],
    ['removeNewsKeyword', (a) => a.removeNewsKeyword('kw-1'), 'remove_news_keyword', { id: 'kw-1' }],
    ['setNewsKeywordEnabled', (a) => a.setNewsKeywordEnabled('kw-1', false), 'set_news_keyword_enabled', { id: 'kw-1', enabled: false }],
    ['listLocalBotDefs', (a) => a.listLocalBotDefs(), 'list_local_bot_defs', {}],
    ['runLocalBot', (a) => a.runLocalBot('arb-scanner', { POLL_SECONDS: '15' }), 'run_local_bot', { id: 'arb-scanner', env: { POLL_SECONDS: '15' } }],
    ['stopLocalBot', (a) => a.stopLocalBot('arb-scanner'), 'stop_local_bot', { id: 'arb-scanner' }],
    ['getLocalBotReadme', (a) => a.getLocalBotReadme('whale-watcher'), 'get_local_bot_readme', { id: 'whale-watcher' }],
    ['listPineScripts', (a) => a.listPineScripts(), 'list_pine_scripts', {}],
    ['getPineScript', (a) => a.getPineScript('qarn_macd_sma_tpsl.pine'), 'get_pine_script', { filename: 'qarn_macd_sma_tpsl.pine' }],
    ['orderflowHistory defaults', (a) => a.orderflowHistory('SOL'), 'orderflow_history', { symbol: 'SOL', minutes: 600, row: 0 }],
    ['orderflowHistory given', (a) => a.orderflowHistory('BTC', 60, 5), 'orderflow_history', { symbol: 'BTC', minutes: 60, row: 5 }],
    ['orderflowStatus', (a) => a.orderflowStatus(), 'orderflow_status', {}],
    ['orderflowTakerHistory', (a) => a.orderflowTakerHistory('ETH', '1H'), 'orderflow_taker_history', { symbol: 'ETH', period: '1H' }],
  ];

  it.each(calls)('%s sends its command with exactly its keys', async (_name, call, cmd, args) => {
    const { api, invoke } = await apiWithMockedInvoke((c) => (c === 'notes_load' ? '[]' : null));
    await call(api);
    expect(invoke).toHaveBeenCalledOnce();
    expect(invoke.mock.calls[0][0]).toBe(cmd);
    expect(invoke.mock.calls[0][1]).toStrictEqual(args);
  });

  it('covers each of the 28 commands the page uses, and no other', () => {
    expect(new Set(calls.map(([, , cmd]) => cmd)).size).toBe(28);
  });

  it.each([
    ['absent', undefined, null],
    ['null', null, null],
    ['text, as is', '{"type":"metaAndAssetCtxs"}', '{"type":"metaAndAssetCtxs"}'],
    ['object, as JSON text', { a: 1 }, '{"a":1}'],
    ['list, as JSON text', [1, 'x'], '[1,"x"]'],
  ])('httpFetch sends a body that is %s', async (_what, body, sent) => {
    const { api, invoke } = await apiWithMockedInvoke(() => '{}');
    await api.httpFetch('https://api.hyperliquid.xyz/info', { method: 'POST', body });
    expect(invoke.mock.calls[0][1]).toStrictEqual({ url: 'https://api.hyperliquid.xyz/info', method: 'POST', body: sent });
  });

  it('parses the answer text of httpFetch and notesLoad, and rejects a non-JSON answer', async () => {
    const { api, invoke } = await apiWithMockedInvoke((cmd) => (cmd === 'notes_load' ? '[{"id":"n"}]' : '{"data":[1.5]}'));
    await expect(api.httpFetch('https://www.okx.com/x')).resolves.toStrictEqual({ data: [1.5] });
    await expect(api.notesLoad()).resolves.toStrictEqual({ notes: [{ id: 'n' }] });

    invoke.mockResolvedValueOnce('<html>');
    await expect(api.httpFetch('https://www.okx.com/x')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('tells a notes file the back end moved aside from the notes', async () => {
    const { api, invoke } = await apiWithMockedInvoke();
    invoke.mockResolvedValueOnce({ setAside: '/data/trade-notes.refused-20261217-101500.json', error: 'not UTF-8' });
    await expect(api.notesLoad()).resolves.toStrictEqual({
      setAside: '/data/trade-notes.refused-20261217-101500.json',
      error: 'not UTF-8',
    });
    invoke.mockResolvedValueOnce({ something: 'else' });
    await expect(api.notesLoad()).rejects.toThrow(/unexpected answer/);
  });

  it('passes the back end error text through unchanged', async () => {
    const { api, invoke } = await apiWithMockedInvoke();
    invoke.mockRejectedValueOnce('host not allowed: evil.example');
    await expect(api.httpFetch('https://evil.example/')).rejects.toBe('host not allowed: evil.example');
    invoke.mockRejectedValueOnce("Keyword can't be empty");
    await expect(api.addNewsKeyword('  ')).rejects.toBe("Keyword can't be empty");
  });

  it('cuts a client error to its first 4,000 code units and swallows any failure', async () => {
    const { api, invoke } = await apiWithMockedInvoke();
    await api.logClientError('x'.repeat(3999) + '€'.repeat(1001));
    expect(invoke.mock.calls[0][1]).toStrictEqual({ message: 'x'.repeat(3999) + '€' });

    await api.logClientError(new Error('boom'));
    expect(invoke.mock.calls[1][1]).toStrictEqual({ message: 'Error: boom' });

    invoke.mockRejectedValueOnce('disk full');
    await expect(api.logClientError('again')).resolves.toBeUndefined();
  });
});

describe('outside the shell', () => {
  let api: Api;
  let loadedShellApi: boolean;

  beforeEach(async () => {
    installFakePage({ shell: false });
    loadedShellApi = false;
    vi.doMock('./shell/invoke', () => {
      loadedShellApi = true;
      return { invoke: vi.fn() };
    });
    vi.doMock('./shell/events', () => {
      loadedShellApi = true;
      return { listen: vi.fn() };
    });
    api = await freshApi();
  });

  afterEach(() => {
    // Nothing of the shell's page-side API is ever loaded in a plain browser.
    expect(loadedShellApi).toBe(false);
  });

  it.each([
    ['getCandleHistory', (a: Api) => a.getCandleHistory('BTC', '1h'), []],
    ['fetchCandles', (a: Api) => a.fetchCandles('BTC', '15m'), null],
    ['fetchDepth', (a: Api) => a.fetchDepth('BTC'), null],
    ['fetchBigTrades', (a: Api) => a.fetchBigTrades('BTC'), null],
    ['saveSettings', (a: Api) => a.saveSettings(a.previewSettings), undefined],
    ['listAlerts', (a: Api) => a.listAlerts(), []],
    ['listNewsKeywords', (a: Api) => a.listNewsKeywords(), []],
    ['orderflowHistory', (a: Api) => a.orderflowHistory('SOL'), null],
    ['orderflowStatus', (a: Api) => a.orderflowStatus(), null],
    ['orderflowTakerHistory', (a: Api) => a.orderflowTakerHistory('BTC', '5m'), null],
    ['logClientError', (a: Api) => a.logClientError('x'.repeat(5000)), undefined],
  ])('%s answers its preview value', async (_name, call, expected) => {
    await expect(call(api)).resolves.toStrictEqual(expected);
  });

  it.each([
    ['notesLoad', (a: Api) => a.notesLoad()],
    ['notesSave', (a: Api) => a.notesSave('[]')],
    ['httpFetch', (a: Api) => a.httpFetch('https://www.okx.com/api/v5/public/time')],
    ['invokeCommand', (a: Api) => a.invokeCommand('get_settings')],
  ])('%s fails because the desktop runtime is not available', async (_name, call) => {
    await expect(call(api)).rejects.toThrow(/desktop runtime not available/i);
  });

  it('answers fresh preview settings with all ten alert switches on', async () => {
    const first = await api.getSettings();
    expect(first).toStrictEqual({
      telegramDestinations: [],
      alertCategories: {
        patternSignals: true,
        fundingFlip: true,
        ethFlow: true,
        priceAlerts: true,
        botAlerts: true,
        rsiAlerts: true,
        liquidations: true,
        volumeSpikes: true,
        newsKeywords: true,
        legislation: true,
      },
      twelveDataApiKey: '',
      metalsApiKey: '',
      eiaApiKey: '',
      etherscanApiKey: '',
      congressApiKey: '',
    });
    first.alertCategories.rsiAlerts = false;
    first.telegramDestinations.push({ id: 't', label: '', botToken: '', chatId: '', enabled: true });
    const second = await api.getSettings();
    expect(second.alertCategories.rsiAlerts).toBe(true);
    expect(second.telegramDestinations).toStrictEqual([]);
  });

  it.each([
    ['bot', ['freqtrade/freqtrade', 'hummingbot/hummingbot']],
    ['', ['ccxt/ccxt', 'freqtrade/freqtrade', 'hummingbot/hummingbot']],
    ['Bot', []],
    ['ccxt/', ['ccxt/ccxt']],
    ['market making', ['hummingbot/hummingbot']],
  ])('searchCryptoRepos(%j) filters the preview repositories by name or description, case-sensitively', async (query, names) => {
    const repos = await api.searchCryptoRepos(query, 'defi');
    expect(repos.map((r) => r.name).sort()).toStrictEqual(names);
    for (const r of repos) expect(r.repoUrl).toBe(`https://github.com/${r.name}`);
  });

  it('keeps a keyword list of its own, with unique ids even within one millisecond', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const once = await api.addNewsKeyword('ETF');
    const twice = await api.addNewsKeyword('ETF');
    expect(twice.map((k) => k.keyword)).toStrictEqual(['ETF', 'ETF']);
    expect(twice.every((k) => k.enabled && /^mock-kw-\d+$/.test(k.id))).toBe(true);
    expect(twice[0].id).toBe('mock-kw-1700000000000');
    expect(twice[1].id).not.toBe(twice[0].id);
    expect(once).toHaveLength(1);

    await api.addNewsKeyword('  ');
    const toggled = await api.setNewsKeywordEnabled(twice[1].id, false);
    expect(toggled.map((k) => k.enabled)).toStrictEqual([true, false, true]);
    const removed = await api.removeNewsKeyword(twice[0].id);
    expect(removed.map((k) => [k.keyword, k.enabled])).toStrictEqual([
      ['ETF', false],
      ['  ', true],
    ]);
    await expect(api.listNewsKeywords()).resolves.toStrictEqual(removed);
  });

  it('keeps saved settings and price alerts until the page reloads, as it does keywords', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const settings = await api.getSettings();
    await api.saveSettings({ ...settings, eiaApiKey: 'eia-key', alertCategories: { ...settings.alertCategories, rsiAlerts: false } });
    const again = await api.getSettings();
    expect([again.eiaApiKey, again.alertCategories.rsiAlerts]).toStrictEqual(['eia-key', false]);
    again.eiaApiKey = 'changed without saving';
    expect((await api.getSettings()).eiaApiKey).toBe('eia-key');

    const before = (await api.listAlerts()).length;
    const added = (await api.addAlert('ETH', 3200, 'above'))!;
    const twice = (await api.addAlert('ETH', 3200, 'above'))!;
    expect(twice).toHaveLength(before + 2);
    expect(new Set(twice.map((a) => a.id)).size).toBe(twice.length);
    const mine = added.at(-1)!;
    expect(mine).toStrictEqual({ id: 'mock-alert-1700000000000', symbol: 'ETH', targetPrice: 3200, direction: 'above', createdAt: 1_700_000_000_000 });
    await api.removeAlert(mine.id);
    const left = await api.listAlerts();
    expect([left.length, left.some((a) => a.id === mine.id)]).toStrictEqual([before + 1, false]);
  });

  it('warns instead of acting, never echoing a bot token or entered values', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(api.testTelegramDestination('123:SECRET', '-100')).resolves.toBeUndefined();
    await expect(api.addAlert('BTC', 65000, 'below')).resolves.toMatchObject([{ symbol: 'BTC', targetPrice: 65000, direction: 'below' }]);
    await expect(api.removeAlert('uuid-1')).resolves.toHaveLength(1);
    await expect(api.runLocalBot('whale-watcher', { TELEGRAM_BOT_TOKEN: 'SECRET' })).resolves.toBeUndefined();
    await expect(api.stopLocalBot('whale-watcher')).resolves.toBeUndefined();
    expect(warn.mock.calls).toStrictEqual([
      ['[mock] testTelegramDestination', '-100'],
      ['[mock] addAlert', 'BTC', 65000, 'below'],
      ['[mock] removeAlert', 'uuid-1'],
      ['[mock] runLocalBot', 'whale-watcher'],
      ['[mock] stopLocalBot', 'whale-watcher'],
    ]);
    expect(JSON.stringify(warn.mock.calls)).not.toContain('SECRET');
  });

  it('answers the catalogue bots, the one script and placeholder texts', async () => {
    const bots = await api.listLocalBotDefs();
    expect(bots.map((b) => [b.id, b.name, b.envFields.map((f) => [f.key, f.default, f.secret])])).toStrictEqual([
      [
        'whale-watcher',
        'BTC Whale Watcher',
        [
          ['WHALE_BTC_THRESHOLD', '10', false],
          ['TELEGRAM_BOT_TOKEN', '', true],
          ['TELEGRAM_CHAT_ID', '', false],
        ],
      ],
      [
        'arb-scanner',
        'Cross-Exchange Arb Scanner',
        [
          ['SPREAD_ALERT_PCT', '0.15', false],
          ['POLL_SECONDS', '15', false],
          ['TELEGRAM_BOT_TOKEN', '', true],
          ['TELEGRAM_CHAT_ID', '', false],
        ],
      ],
    ]);
    const [script, ...more] = await api.listPineScripts();
    expect(more).toStrictEqual([]);
    expect(script).toMatchObject({ id: 'vorlan-1', name: 'Vorlan 1', filename: 'velkar_occ_strategy.pine' });
    expect(script.license).toBe('Provided as part of Vorlan Terminal');

    const readme = await api.getLocalBotReadme('arb-scanner');
    expect(readme.split('\n').slice(0, 2)).toStrictEqual(['# arb-scanner', '']);
    expect(readme).toMatch(/unavailable outside the desktop app/);
    const source = await api.getPineScript('velkar_occ_strategy.pine');
    expect(source).toMatch(/^\/\/ .*unavailable outside the desktop app/);
    expect(source).not.toContain('\n');
  });

  it('subscribes to nothing: every event wrapper resolves to a harmless no-op', async () => {
    const stop = await api.onSignal(() => {});
    expect(stop()).toBeUndefined();
    await expect(api.listenEvent('cvd', () => {})).resolves.toBeTypeOf('function');
  });
});

describe('event wrappers', () => {
  const camel = (name: string) => 'on' + name.replace(/(^|-)([a-z])/g, (_m, _d, c: string) => c.toUpperCase());

  it('has one on… wrapper per page event and none for any other name', async () => {
    installFakePage({ shell: false });
    const api = await freshApi();
    expect(api.PAGE_EVENTS).toHaveLength(30);
    expect(new Set(api.PAGE_EVENTS).size).toBe(30);
    expect(api.PAGE_EVENTS).not.toContain('price-tick');
    expect(api.PAGE_EVENTS).not.toContain('hyperliquid-meta');
    const wrappers = Object.keys(api).filter((k) => /^on[A-Z]/.test(k));
    expect(wrappers.sort()).toStrictEqual(api.PAGE_EVENTS.map(camel).sort());
  });

  it('each wrapper listens to its own event and hands the callback the payload only', async () => {
    const shell = installFakePage({ shell: true });
    const api = await freshApi();
    const seen: [string, unknown][] = [];
    for (const name of api.PAGE_EVENTS) {
      const wrapper = (api as unknown as Record<string, (cb: (p: unknown) => void) => Promise<() => void>>)[camel(name)];
      await wrapper((payload) => seen.push([name, payload]));
    }
    await api.feedsListening();
    shell.emit(api.PAGE_EVENTS.map((name, i) => [name, `{"n":${i}}`]));
    expect(seen).toStrictEqual(api.PAGE_EVENTS.map((name, i) => [name, { n: i }]));
  });
});

describe('over the real bridge', () => {
  it('runs a command and an event subscription end to end', async () => {
    const shell = installFakePage({ shell: true });
    shell.autoAnswer(({ cmd }) =>
      cmd === 'list_alerts'
        ? { ok: true, value: [{ id: 'a1', symbol: 'BTC', targetPrice: 1, direction: 'above', createdAt: 2 }] }
        : { ok: false, value: `Command ${cmd} not found` },
    );
    const api = await freshApi();

    await expect(api.listAlerts()).resolves.toStrictEqual([
      { id: 'a1', symbol: 'BTC', targetPrice: 1, direction: 'above', createdAt: 2 },
    ]);
    await expect(api.invokeCommand('no_such')).rejects.toBe('Command no_such not found');

    const pings: unknown[] = [];
    const stop = await api.onNetworkPing((p) => pings.push(p));
    await api.feedsListening();
    shell.emit([['network-ping', '{"latencyMs":18.5,"ok":true,"updatedAt":5}']]);
    stop();
    shell.emit([['network-ping', '{"latencyMs":99,"ok":false,"updatedAt":6}']]);
    expect(pings).toStrictEqual([{ latencyMs: 18.5, ok: true, updatedAt: 5 }]);
  });

  it('keeps a failed load of the shell API failed for every later command and subscription', async () => {
    installFakePage({ shell: true });
    let attempts = 0;
    vi.doMock('./shell/invoke', () => {
      attempts += 1;
      throw new Error('chunk failed');
    });
    const api = await freshApi();

    const first = await api.getSettings().catch((err: unknown) => err);
    expect(first).toBeInstanceOf(Error);
    await expect(api.listAlerts()).rejects.toBe(first);
    await expect(api.onCandle(() => {})).rejects.toBe(first);
    await expect(api.logClientError('x')).resolves.toBeUndefined();
    expect(attempts).toBe(1);
  });
});

describe('openExternal', () => {
  it('does nothing for an empty address, inside or outside the shell', async () => {
    for (const inShell of [true, false]) {
      const page = installFakePage({ shell: inShell });
      const api = await freshApi();
      await expect(api.openExternal('')).resolves.toBeUndefined();
      expect(page.window.open).not.toHaveBeenCalled();
      expect(page.posted).toStrictEqual([]);
    }
  });

  it('opens a new tab without opener or referrer in a plain browser', async () => {
    const page = installFakePage({ shell: false });
    const api = await freshApi();
    await api.openExternal('https://github.com/ccxt/ccxt');
    expect(page.window.open).toHaveBeenCalledExactlyOnceWith('https://github.com/ccxt/ccxt', '_blank', 'noopener,noreferrer');
    expect(page.posted).toStrictEqual([]);
  });

  it('asks the shell to open it inside the shell, and rejects what the shell would refuse', async () => {
    const page = installFakePage({ shell: true });
    const api = await freshApi();
    await api.openExternal('https://www.youtube.com/live');
    await api.openExternal('mailto:hi@example.org');
    await expect(api.openExternal('file:///etc/passwd')).rejects.toMatch(/file:\/\/\/etc\/passwd/);
    expect(page.opened()).toStrictEqual(['https://www.youtube.com/live', 'mailto:hi@example.org']);
    expect(page.window.open).not.toHaveBeenCalled();
  });
});

describe('loadChunk', () => {
  let page: FakeShell;
  let api: Api;

  beforeEach(async () => {
    page = installFakePage({ shell: false });
    api = await freshApi();
  });

  const link = (href: string) => page.document.head.links.find((l) => l.href === href) as FakeLink;

  it('requests each dependency once per page and imports the chunk after its stylesheets loaded', async () => {
    const importer = vi.fn(async () => ({ default: 'ChartView' }));
    const first = api.loadChunk(importer, ['./assets/ChartView.css', './assets/chart.js']);
    await flush();
    expect(importer).not.toHaveBeenCalled();
    expect(page.document.head.links.map((l) => [l.rel, l.href])).toStrictEqual([
      ['stylesheet', './assets/ChartView.css'],
      ['modulepreload', './assets/chart.js'],
    ]);

    link('./assets/ChartView.css').dispatchEvent(new Event('load'));
    await expect(first).resolves.toStrictEqual({ default: 'ChartView' });

    await api.loadChunk(importer, ['./assets/chart.js', './assets/ChartView.css']);
    expect(importer).toHaveBeenCalledTimes(2);
    expect(page.document.head.links).toHaveLength(2);
  });

  it('rejects when a stylesheet or the chunk itself fails to load', async () => {
    const importer = vi.fn(async () => 'never');
    const css = api.loadChunk(importer, ['./assets/OrderBook.css']);
    link('./assets/OrderBook.css').dispatchEvent(new Event('error'));
    await expect(css).rejects.toThrow('./assets/OrderBook.css');
    expect(importer).not.toHaveBeenCalled();

    await expect(api.loadChunk(() => Promise.reject(new TypeError('Failed to fetch')))).rejects.toThrow('Failed to fetch');
  });
});
