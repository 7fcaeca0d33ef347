// The settings view, in preview mode and against a fake desktop shell.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { browserSuite, emit, invocations, sidebarItem, view } from './harness';

const { open } = browserSuite({ beforeAll, afterAll, afterEach });

describe('settings', () => {
  it('shows "Saved." after a preview save and clears it, and tests a destination only with both fields set', async () => {
    const { page, pageErrors } = await open();
    const logged: string[] = [];
    page.on('console', (m) => logged.push(m.text()));
    await sidebarItem(page, 'settings').click();
    const v = view(page, 'settings');
    await v.getByText('No Telegram destinations yet — add one below.').waitFor();

    await v.getByRole('button', { name: 'Save', exact: true }).click();
    const status = v.getByTestId('save-status');
    await status.getByText('Saved.').waitFor();
    await expect.poll(() => status.count()).toBe(0);

    await v.getByRole('button', { name: '+ Add destination' }).click();
    const dest = v.getByTestId('destination');
    expect(await dest.getByPlaceholder('Label, e.g. Alerts').inputValue()).toBe('Bot 1');
    await dest.getByRole('button', { name: 'Test' }).click();
    expect(await dest.getByTestId('destination-status').textContent()).toBe('Set a bot token and chat id first.');
    await dest.locator('input[type=password]').fill('   ');
    await dest.getByPlaceholder('Chat ID').fill('42');
    await dest.getByRole('button', { name: 'Test' }).click();
    expect(await dest.getByTestId('destination-status').textContent()).toBe('Set a bot token and chat id first.');
    await dest.locator('input[type=password]').fill('123:abc');
    await dest.getByRole('button', { name: 'Test' }).click();
    await dest.getByText('Sent — check Telegram.').waitFor();
    // The token is masked and never reaches the console.
    expect(logged.filter((t) => t.includes('123:abc'))).toStrictEqual([]);
    expect(pageErrors).toStrictEqual([]);
  });

  it('reads the stored record, sends it whole from "Save keys" and passes the chat id untrimmed', async () => {
    const stored = {
      telegramDestinations: [{ id: 'd1', label: 'Alerts', botToken: 'tok', chatId: ' 123 ', enabled: true }],
      alertCategories: { rsiAlerts: false },
      twelveDataApiKey: 'td',
      metalsApiKey: '',
      eiaApiKey: '',
      etherscanApiKey: '',
      congressApiKey: '',
    };
    const { page } = await open({ shell: { get_settings: stored } });
    await sidebarItem(page, 'settings').click();
    const v = view(page, 'settings');
    await expect.poll(() => v.getByTestId('destination').count()).toBe(1);
    // Keys are masked, and a single blank counts as set.
    const eia = v.locator('input[data-field=eiaApiKey]');
    expect(await eia.getAttribute('type')).toBe('password');
    await eia.fill(' ');
    expect(await v.getByTestId('health-count').textContent()).toBe('6/11 connected');

    await v.getByTestId('destination').getByPlaceholder('Label, e.g. Alerts').fill('Loud');
    await v.getByRole('button', { name: 'Save keys' }).click();
    await v.getByText('Saved — every feed above needs an app restart to pick up a new or changed key.').waitFor();
    await v.getByRole('button', { name: 'Test' }).click();
    await v.getByText('Sent — check Telegram.').waitFor();

    const calls = await invocations(page);
    const save = calls.find((c) => c.cmd === 'save_settings')!.args.settings as Record<string, unknown>;
    expect(save).toMatchObject({ twelveDataApiKey: 'td', eiaApiKey: ' ', ethRpcWsUrl: '', bscRpcWsUrl: '' });
    expect(save.telegramDestinations).toStrictEqual([{ ...stored.telegramDestinations[0], label: 'Loud' }]);
    const cats = save.alertCategories as Record<string, boolean>;
    expect(Object.values(cats).filter((on) => !on)).toHaveLength(1);
    expect(cats.rsiAlerts).toBe(false);
    expect(calls.find((c) => c.cmd === 'test_telegram_destination')!.args).toStrictEqual({ botToken: 'tok', chatId: ' 123 ' });
  });
});

describe('price alerts', () => {
  it('refuses a bad target, adds a good one and shows the distance to the live price', async () => {
    const existing = { id: 'a', symbol: 'BTC', targetPrice: 60_000, direction: 'below', createdAt: 1 };
    const added = { id: 'b', symbol: 'BTC', targetPrice: 65_000.5, direction: 'above', createdAt: 2 };
    const { page } = await open({ shell: { get_candle_history: [], list_alerts: [existing], add_alert: [existing, added] } });
    await page.getByTestId('boot-banner').getByText('All 28 feeds running').waitFor({ timeout: 20_000 });
    await emit(page, [['price-composite', { symbol: 'BTC', price: 64_200, byExchange: { okx: 64_200 }, sourceCount: 1, quote: 'USDT' }]]);
    await sidebarItem(page, 'alerts').click();
    const v = view(page, 'alerts');
    const active = v.getByTestId('active-alerts');
    await active.getByText('6.54% to go').waitFor();
    expect(await v.getByTestId('alert-target').getAttribute('placeholder')).toBe('64200.00');

    for (const bad of ['0', '-5']) {
      await v.getByTestId('alert-target').fill(bad);
      await v.getByRole('button', { name: 'Add alert' }).click();
      expect(await v.getByTestId('alert-status').textContent()).toBe('Enter a valid price.');
    }
    expect((await invocations(page)).some((c) => c.cmd === 'add_alert')).toBe(false);

    await v.getByTestId('alert-target').fill('65000.5');
    await v.getByRole('button', { name: 'Add alert' }).click();
    await active.getByRole('heading', { name: 'Active (2)' }).waitFor();
    expect(await v.getByTestId('alert-target').inputValue()).toBe('');
    expect(await v.getByTestId('alert-status').count()).toBe(0);
    expect((await invocations(page)).find((c) => c.cmd === 'add_alert')!.args).toStrictEqual({
      symbol: 'BTC',
      targetPrice: 65_000.5,
      direction: 'above',
    });
    await active.getByText('1.25% to go').waitFor();
  });
});
