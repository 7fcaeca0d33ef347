// The bot-list operations against the stand-in shell: events arrive through the bridge as the
// shell delivers them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { flush, installFakePage, type FakeShell } from '../../../tests/fakeShell';
import { previewBotDefs } from '../backendApi';

afterEach(() => vi.unstubAllGlobals());

describe('bot operations in the desktop shell', () => {
  let shell: FakeShell;
  let market: typeof import('./market');
  let ops: typeof import('./operations');
  let stopFeed: () => void;
  const failing = new Map<string, string>();

  beforeEach(async () => {
    vi.resetModules();
    failing.clear();
    shell = installFakePage({ shell: true });
    shell.autoAnswer((inv) =>
      failing.has(inv.cmd)
        ? { ok: false, value: failing.get(inv.cmd) }
        : { ok: true, value: inv.cmd === 'list_local_bot_defs' ? previewBotDefs : null },
    );
    market = await import('./market');
    ops = await import('./operations');
    const { bootFeeds } = await import('./feeds');
    const { feedsListening } = await import('../backendApi');
    const start = bootFeeds.find(([label]) => label === 'My bots')![1];
    stopFeed = start() as () => void;
    await flush();
    await feedsListening();
    await flush();
  });

  afterEach(() => stopFeed());

  const bot = (id: string) => get(market.localBots).find((b) => b.id === id)!;

  it('keeps a running bot running, with its logs and start time, when the list is loaded again', async () => {
    await ops.loadLocalBots();
    shell.emit([
      ['bot-status', JSON.stringify({ botId: 'arb-scanner', status: 'running' })],
      ['bot-log', JSON.stringify({ botId: 'arb-scanner', line: 'ALERT: spread 0.21%' })],
      ['bot-log', JSON.stringify({ botId: 'built-in', line: 'not ours' })],
    ]);
    const before = bot('arb-scanner');
    expect(before).toMatchObject({ status: 'running', logs: ['ALERT: spread 0.21%'] });
    expect(before.startedAt).not.toBeNull();

    await ops.loadLocalBots();
    expect(bot('arb-scanner')).toMatchObject({ status: 'running', logs: before.logs, startedAt: before.startedAt, lastLogAt: before.lastLogAt });
    expect(bot('whale-watcher').status).toBe('idle');
    expect(get(market.localBots)).toHaveLength(2);
  });

  it('sends every entered value, secret ones too, and passes a failed start to the caller', async () => {
    await ops.loadLocalBots();
    failing.set('run_local_bot', 'install exited with status 1');
    const env = { WHALE_BTC_THRESHOLD: '25', TELEGRAM_BOT_TOKEN: '123:secret', TELEGRAM_CHAT_ID: '42' };
    await expect(ops.requestBotStart('whale-watcher', env)).rejects.toBe('install exited with status 1');
    expect(shell.invocations().find((i) => i.cmd === 'run_local_bot')!.args).toStrictEqual({ id: 'whale-watcher', env });
    // The status stays as set before the call until the back end says otherwise.
    expect(bot('whale-watcher')).toMatchObject({ status: 'installing', logs: [], startedAt: null });
  });

  it('a bot started again after a quiet spell is not quiet before it prints', async () => {
    const { quietFor, QUIET_AFTER_MS } = await import('../bots');
    await ops.loadLocalBots();
    shell.emit([
      ['bot-status', JSON.stringify({ botId: 'arb-scanner', status: 'running' })],
      ['bot-log', JSON.stringify({ botId: 'arb-scanner', line: 'polling' })],
      ['bot-status', JSON.stringify({ botId: 'arb-scanner', status: 'stopped' })],
    ]);
    const later = bot('arb-scanner').lastLogAt! + 10 * QUIET_AFTER_MS;
    await ops.requestBotStart('arb-scanner', {});
    shell.emit([['bot-status', JSON.stringify({ botId: 'arb-scanner', status: 'running' })]]);
    expect(quietFor(bot('arb-scanner'), later)).toBeNull();
  });

  it('a bot the back end still runs after a page reload shows as running, with what it printed since', async () => {
    await ops.loadLocalBots();
    shell.emit([['bot-log', JSON.stringify({ botId: 'whale-watcher', line: 'mempool: 3 big txs' })]]);
    failing.set('run_local_bot', "bot 'whale-watcher' is already installing or running; stop it first");
    await expect(ops.requestBotStart('whale-watcher', {})).resolves.toBeUndefined();
    expect(bot('whale-watcher')).toMatchObject({ status: 'running', logs: ['mempool: 3 big txs'], startedAt: null });
    expect(bot('whale-watcher').lastLogAt).not.toBeNull();
  });
});
