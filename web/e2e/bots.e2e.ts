// The bot views (My Bots, Repo Explorer, Pine Scripts), in preview mode and against a fake shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSuite, emit, invocations, opened, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

const TELEGRAM = [
  { key: 'TELEGRAM_BOT_TOKEN', label: 'Telegram bot token', default: '', secret: true },
  { key: 'TELEGRAM_CHAT_ID', label: 'Telegram chat ID', default: '', secret: false },
];
const BOTS = [
  {
    id: 'whale-watcher',
    name: 'BTC Whale Watcher',
    description: 'Watches the live Bitcoin mempool for large transactions and alerts on them. No exchange account, no API key.',
    resourceDir: 'whale_watcher',
    entryFile: 'whale_watcher.py',
    envFields: [{ key: 'WHALE_BTC_THRESHOLD', label: 'Alert threshold (BTC)', default: '10', secret: false }, ...TELEGRAM],
  },
  {
    id: 'arb-scanner',
    name: 'Cross-Exchange Arb Scanner',
    description: 'Polls BTC price across six exchanges and alerts when the spread between the cheapest and priciest venue crosses a threshold.',
    resourceDir: 'arb_scanner',
    entryFile: 'arb_scanner.py',
    envFields: [
      { key: 'SPREAD_ALERT_PCT', label: 'Alert threshold (% spread)', default: '0.15', secret: false },
      { key: 'POLL_SECONDS', label: 'Poll interval (seconds)', default: '15', secret: false },
      ...TELEGRAM,
    ],
  },
];

const card = (page: Page, id: string) => view(page, 'mybots').locator(`[data-testid=bot-card][data-bot="${id}"]`);
const status = (page: Page, id: string) => card(page, id).getByTestId('bot-status').textContent();

async function openBots(page: Page) {
  await sidebarItem(page, 'mybots').click();
  await card(page, 'arb-scanner').waitFor();
}

describe('My Bots', () => {
  it('walks a bot through its states in preview, keeps it running when the view is reopened, and stops it', async () => {
    const { page, pageErrors } = await open();
    const logged: string[] = [];
    page.on('console', (m) => logged.push(m.text()));
    await openBots(page);
    const v = view(page, 'mybots');
    await v.getByText('Bundled with this app, run as local processes — no separate terminal, no hunting for environment variables.', { exact: false }).waitFor();
    expect(await v.getByTestId('bots-summary').textContent()).toBe('0 running');
    const arb = card(page, 'arb-scanner');
    expect(await status(page, 'arb-scanner')).toBe('Idle');
    expect(await arb.getAttribute('class')).toContain('status-idle');
    // Secret fields are masked; the values start as the defaults.
    expect(await arb.locator('input[data-key=TELEGRAM_BOT_TOKEN]').getAttribute('type')).toBe('password');
    expect(await arb.locator('input[data-key=TELEGRAM_CHAT_ID]').getAttribute('type')).toBe('text');
    expect(await arb.locator('input[data-key=SPREAD_ALERT_PCT]').inputValue()).toBe('0.15');
    expect(await arb.locator('input[data-key=POLL_SECONDS]').getAttribute('placeholder')).toBe('15');
    await arb.locator('input[data-key=TELEGRAM_BOT_TOKEN]').fill('123:secret');

    await arb.getByRole('button', { name: 'Logs' }).click();
    await arb.getByText('No output yet.').waitFor();
    await arb.getByRole('button', { name: 'Start' }).click();
    // Installing: the form stays, Stop is there but disabled.
    expect(await status(page, 'arb-scanner')).toBe('Installing…');
    expect(await arb.getByRole('button', { name: 'Stop' }).isDisabled()).toBe(true);
    expect(await arb.getByTestId('bot-env').count()).toBe(1);

    await expect.poll(() => status(page, 'arb-scanner')).toBe('Running');
    expect(await arb.getAttribute('class')).toContain('status-running');
    expect(await arb.getByTestId('bot-env').count()).toBe(0);
    expect(await arb.getByRole('button', { name: 'Stop' }).isEnabled()).toBe(true);
    expect(await arb.getByTestId('bot-uptime').textContent()).toMatch(/^↑ \d+s/);
    await expect.poll(() => arb.getByTestId('bot-logs').locator('.line').first().textContent(), { timeout: 15_000 }).not.toBe(
      'No output yet.',
    );
    await expect.poll(() => v.getByTestId('bots-summary').textContent()).toBe('1 running');

    // Reopening the view keeps the running bot's state instead of showing it idle.
    await sidebarItem(page, 'dashboard').click();
    await view(page, 'dashboard').waitFor();
    await openBots(page);
    expect(await status(page, 'arb-scanner')).toBe('Running');
    expect(await card(page, 'arb-scanner').getByRole('button', { name: 'Start' }).count()).toBe(0);

    await card(page, 'arb-scanner').getByRole('button', { name: 'Stop' }).click();
    await expect.poll(() => status(page, 'arb-scanner')).toBe('Stopped');
    expect(await card(page, 'arb-scanner').getByTestId('bot-uptime').count()).toBe(0);
    expect(logged.filter((t) => t.includes('123:secret'))).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it('flags a bot whose last line is 121 s old as quiet, but not one that never printed', async () => {
    const { page } = await open({ shell: { list_local_bot_defs: BOTS, get_candle_history: [] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await page.clock.install();
    await openBots(page);
    // A paused clock from here: a busy machine's own seconds must not reach the flags read below.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await emit(page, [
      ['bot-status', { botId: 'whale-watcher', status: 'running' }],
      ['bot-status', { botId: 'arb-scanner', status: 'running' }],
      ['bot-log', { botId: 'whale-watcher', line: 'ALERT: 512.0 BTC moved' }],
      ['bot-log', { botId: 'whale-watcher', line: 'alerting the desk' }],
    ]);
    const v = view(page, 'mybots');
    await expect.poll(() => v.getByTestId('bots-summary').textContent()).toBe('2 running');
    expect(await card(page, 'whale-watcher').getByTestId('bot-quiet').count()).toBe(0);

    await page.clock.fastForward(121_000);
    await expect.poll(() => card(page, 'whale-watcher').getByTestId('bot-quiet').textContent()).toBe('⚠ no output in 2m 1s');
    expect(await card(page, 'arb-scanner').getByTestId('bot-quiet').count()).toBe(0);
    await expect.poll(() => v.getByTestId('bots-summary').textContent()).toBe('2 running · 1 quiet');
    expect(await v.getByTestId('bots-summary').getAttribute('class')).toContain('warn');
    expect(await card(page, 'whale-watcher').getByTestId('bot-uptime').textContent()).toMatch(/^↑ 2m 1s/);

    // Only the line with "alert:" is styled as an alert.
    const whale = card(page, 'whale-watcher');
    await whale.getByRole('button', { name: 'Logs' }).click();
    expect(await whale.locator('.line.alert').allTextContents()).toStrictEqual(['ALERT: 512.0 BTC moved']);
    expect(await whale.locator('.line').count()).toBe(2);
  });

  it('sends secret values on start, shows a failed start, and shows the last 60 of 200 kept lines', async () => {
    const { page } = await open({
      shell: { list_local_bot_defs: BOTS, get_candle_history: [] },
      rejects: { run_local_bot: 'install exited with status 1' },
    });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await openBots(page);
    const whale = card(page, 'whale-watcher');
    await whale.locator('input[data-key=TELEGRAM_BOT_TOKEN]').fill('123:secret');
    await whale.locator('input[data-key=WHALE_BTC_THRESHOLD]').fill('25');
    await whale.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => whale.getByTestId('bot-error').textContent()).toBe('install exited with status 1');
    const run = (await invocations(page)).find((i) => i.cmd === 'run_local_bot')!;
    expect(run.args).toStrictEqual({ id: 'whale-watcher', env: { WHALE_BTC_THRESHOLD: '25', TELEGRAM_BOT_TOKEN: '123:secret', TELEGRAM_CHAT_ID: '' } });

    await emit(page, [
      ['bot-status', { botId: 'whale-watcher', status: 'error' }],
      ...Array.from({ length: 250 }, (_, i) => ['bot-log', { botId: 'whale-watcher', line: `line ${i}` }] as const),
    ]);
    await expect.poll(() => status(page, 'whale-watcher')).toBe('Error');
    await whale.getByRole('button', { name: 'Logs' }).click();
    const lines = await whale.getByTestId('bot-logs').locator('.line').allTextContents();
    expect([lines.length, lines[0], lines.at(-1)]).toStrictEqual([60, 'line 190', 'line 249']);
  });

  it('renders the README as GitHub-flavoured Markdown with scripts and non-web links inert', async () => {
    const readme = [
      '# Whale Watcher',
      '',
      'first line',
      'same paragraph',
      '',
      '| setting | meaning |',
      '|---|---|',
      '| threshold | BTC |',
      '',
      '<script>window.__pwned = "script"</script>',
      '<img src="x" onerror="window.__pwned = \'img\'">',
      '',
      '[run me](javascript:window.__pwned=1) [data me](data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX19wd25lZD0xPC9zY3JpcHQ+) [source](https://github.com/example/whale)',
    ].join('\n');
    const { page, blocked } = await open({ shell: { list_local_bot_defs: BOTS, get_candle_history: [], get_local_bot_readme: readme } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await openBots(page);
    const whale = card(page, 'whale-watcher');
    await whale.getByRole('button', { name: 'Help' }).click();
    const help = whale.getByTestId('bot-help');
    await help.getByRole('heading', { name: 'Whale Watcher' }).waitFor();
    expect(await help.locator('table td').allTextContents()).toStrictEqual(['threshold', 'BTC']);
    expect(await help.locator('p').first().innerHTML()).toBe('first line\nsame paragraph');
    expect(await help.locator('script, [onerror]').count()).toBe(0);

    await help.getByText('run me').click();
    await help.getByText('data me').click();
    for (const text of ['run me', 'data me']) {
      const link = help.locator('a', { hasText: text });
      expect([await link.count(), await link.getAttribute('href')]).toStrictEqual([1, null]);
    }
    await help.getByText('source').click();
    await expect.poll(() => opened(page)).toStrictEqual(['https://github.com/example/whale']);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: unknown }).__pwned)).toBeUndefined();
    expect(blocked).toStrictEqual([]);

    // Fetched once per card: hiding and showing again asks nothing more.
    await whale.getByRole('button', { name: 'Hide help' }).click();
    await whale.getByRole('button', { name: 'Help' }).click();
    await help.getByRole('heading', { name: 'Whale Watcher' }).waitFor();
    expect((await invocations(page)).filter((i) => i.cmd === 'get_local_bot_readme')).toHaveLength(1);
  });

  it('shows a README failure once and does not fetch it again', async () => {
    const { page } = await open({
      shell: { list_local_bot_defs: BOTS, get_candle_history: [] },
      rejects: { get_local_bot_readme: "unknown local bot 'x'" },
    });
    await openBots(page);
    const arb = card(page, 'arb-scanner');
    await arb.getByRole('button', { name: 'Help' }).click();
    await arb.getByText("Couldn't load help: unknown local bot 'x'").waitFor();
    await arb.getByRole('button', { name: 'Hide help' }).click();
    await arb.getByRole('button', { name: 'Help' }).click();
    await arb.getByText("Couldn't load help: unknown local bot 'x'").waitFor();
    expect((await invocations(page)).filter((i) => i.cmd === 'get_local_bot_readme')).toHaveLength(1);
  });
});

const repo = (id: string, stars: number | null, extra: Record<string, unknown> = {}) => ({
  id,
  name: `owner/${id}`,
  repoUrl: `https://github.com/owner/${id}`,
  stars,
  description: `about ${id}`,
  language: 'Rust',
  ...extra,
});

describe('Repo Explorer', () => {
  it('searches trending on opening, again per tab and per trimmed query, and opens a card in the browser', async () => {
    const repos = [repo('small', 999), repo('big', 1250, { language: null, description: null })];
    const { page } = await open({ shell: { search_crypto_repos: repos, get_candle_history: [] } });
    await sidebarItem(page, 'botlab').click();
    const v = view(page, 'botlab');
    await v.getByTestId('repos').waitFor();
    expect(await v.getByTestId('repo-stars').allTextContents()).toStrictEqual(['★ 999', '★ 1.3k']);
    const tabs = v.getByRole('tablist', { name: 'Repo category' });
    expect(await tabs.getByRole('tab').allTextContents()).toStrictEqual(['Trending', 'Trading Bots', 'DeFi', 'Blockchain']);
    expect(await tabs.getByRole('tab', { name: 'DeFi' }).getAttribute('title')).toBe('Decentralized finance protocols & tools');
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toBe('Trending');
    // A card without description or language shows neither.
    expect(await v.locator('a', { hasText: 'owner/big' }).textContent()).not.toContain('null');

    await v.getByPlaceholder('Narrow this category (e.g. arbitrage, market maker)…').fill('  market maker ');
    await tabs.getByRole('tab', { name: 'DeFi' }).click();
    await v.getByPlaceholder('Narrow this category (e.g. arbitrage, market maker)…').press('Enter');
    await expect.poll(async () => (await invocations(page)).filter((i) => i.cmd === 'search_crypto_repos').map((i) => i.args)).toStrictEqual([
      { query: '', category: 'trending' },
      { query: 'market maker', category: 'defi' },
      { query: 'market maker', category: 'defi' },
    ]);
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toBe('DeFi');

    await v.getByText('owner/small').click();
    await expect.poll(() => opened(page)).toStrictEqual(['https://github.com/owner/small']);
  });

  it('shows the empty line in preview and the error line when the search fails', async () => {
    const { page } = await open();
    await sidebarItem(page, 'botlab').click();
    const v = view(page, 'botlab');
    await v.getByText('Browse trending crypto & trading-bot repos on GitHub. Click a card to open it in your browser — nothing here runs inside the app.').waitFor();
    await v.getByText('freqtrade/freqtrade').waitFor();
    await v.getByPlaceholder('Narrow this category (e.g. arbitrage, market maker)…').fill('bot');
    await v.getByRole('button', { name: 'Search' }).click();
    await expect.poll(() => v.getByTestId('repo-stars').count()).toBe(2);
    await v.getByPlaceholder('Narrow this category (e.g. arbitrage, market maker)…').fill('nothing-like-this');
    await v.getByRole('button', { name: 'Search' }).click();
    await v.getByText('No repos found — try a different category or search term.').waitFor();

    const failed = await open({ shell: { get_candle_history: [] }, rejects: { search_crypto_repos: 'HTTP 403' } });
    await sidebarItem(failed.page, 'botlab').click();
    const fv = view(failed.page, 'botlab');
    await fv.getByText("Couldn't load repos: HTTP 403").waitFor();
    expect(await fv.getByTestId('repos-empty').count()).toBe(0);
    expect(await fv.getByRole('button', { name: 'Search' }).isEnabled()).toBe(true);
  });
});

const script = (n: number, name = `Vorlan ${n}`, description = `Strategy number ${n}`) => ({
  id: `vorlan-${n}`,
  name,
  description,
  license: 'Provided as part of Vorlan Terminal',
  filename: `script_${n}.pine`,
});

describe('Pine Scripts', () => {
  const openPine = async (page: Page) => {
    await sidebarItem(page, 'pinescripts').click();
    await view(page, 'pinescripts').getByTestId('pine-card').first().waitFor();
    return view(page, 'pinescripts');
  };

  it('offers no filter for 4 scripts', async () => {
    const { page } = await open({ shell: { list_pine_scripts: [1, 2, 3, 4].map((n) => script(n)), get_candle_history: [] } });
    const v = await openPine(page);
    expect(await v.getByTestId('scripts-count').textContent()).toBe('4 scripts');
    expect(await v.getByPlaceholder('Filter by name or description…').count()).toBe(0);
    expect(await v.locator('strong').textContent()).toBe('Add to chart');
  });

  it('filters 5 scripts by name or description and says when none match', async () => {
    const list = [1, 2, 3, 4].map((n) => script(n)).concat(script(5, 'Zone Hunter', 'Supply and demand zones'));
    const { page } = await open({ shell: { list_pine_scripts: list, get_candle_history: [] } });
    const v = await openPine(page);
    const filter = v.getByPlaceholder('Filter by name or description…');
    await filter.fill('  ZONE ');
    await expect.poll(() => v.getByTestId('pine-card').count()).toBe(1);
    await filter.fill('number 2');
    await expect.poll(() => v.locator('[data-testid=pine-card] h3').allTextContents()).toStrictEqual(['Vorlan 2']);
    await filter.fill('ichimoku');
    await v.getByText('No scripts match your filter.').waitFor();
    expect(await v.getByTestId('scripts-count').textContent()).toBe('5 scripts');
  });

  it('copies, downloads and previews a script, fetching its source once', async () => {
    const source = '//@version=5\nstrategy("Vorlan 1", overlay = true)\n';
    const { page, context } = await open({ shell: { list_pine_scripts: [script(1)], get_pine_script: source, get_candle_history: [] } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const v = await openPine(page);
    expect(await v.getByTestId('scripts-count').textContent()).toBe('1 script');
    const c = v.getByTestId('pine-card');
    await c.getByText('Provided as part of Vorlan Terminal').waitFor();

    await c.getByRole('button', { name: 'Copy for Pine Editor' }).click();
    await c.getByRole('button', { name: 'Copied!' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(source);
    await c.getByRole('button', { name: 'Copy for Pine Editor' }).waitFor({ timeout: 5_000 });

    const [download] = await Promise.all([page.waitForEvent('download'), c.getByRole('button', { name: 'Download .pine' }).click()]);
    expect(download.suggestedFilename()).toBe('script_1.pine');

    await c.getByRole('button', { name: 'Preview' }).click();
    expect(await c.getByTestId('pine-preview').locator('pre').textContent()).toBe(source);
    await c.getByRole('button', { name: 'Hide preview' }).click();
    expect((await invocations(page)).filter((i) => i.cmd === 'get_pine_script').map((i) => i.args)).toStrictEqual([{ filename: 'script_1.pine' }]);
  });

  it('shows a failed fetch on the card and in the preview', async () => {
    const { page } = await open({
      shell: { list_pine_scripts: [script(1)], get_candle_history: [] },
      rejects: { get_pine_script: "unknown pine script 'script_1.pine'" },
    });
    const v = await openPine(page);
    const c = v.getByTestId('pine-card');
    await c.getByRole('button', { name: 'Preview' }).click();
    await c.getByText("Couldn't load: unknown pine script 'script_1.pine'").waitFor();
    expect(await c.getByTestId('pine-error').textContent()).toBe("unknown pine script 'script_1.pine'");
  });

  it('shows the preview list, and "Loading…" when the list fails', async () => {
    const { page } = await open();
    const v = await openPine(page);
    expect(await v.getByTestId('scripts-count').textContent()).toBe('1 script');
    const failed = await open({ shell: { get_candle_history: [] }, rejects: { list_pine_scripts: 'no resources' } });
    await sidebarItem(failed.page, 'pinescripts').click();
    await view(failed.page, 'pinescripts').getByTestId('scripts-empty').getByText('Loading…').waitFor();
  });
});
