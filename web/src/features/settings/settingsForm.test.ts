import { describe, expect, it } from 'vitest';
import { canTestDestination, emptySettings, feedHealth, newDestination, settingsFromAnswer, settingsToSave } from './settingsForm';
import type { Settings } from '../../lib/backendApi';

describe('settingsFromAnswer', () => {
  it.each<[string, unknown, Record<string, boolean>]>([
    ['no categories', { telegramDestinations: [] }, {}],
    ['one switch off', { alertCategories: { rsiAlerts: false } }, { rsiAlerts: false }],
    ['non-boolean switch ignored', { alertCategories: { rsiAlerts: 'no', ethFlow: false } }, { ethFlow: false }],
  ])('%s keeps the other switches on', (_n, answer, off) => {
    const form = settingsFromAnswer(answer as Partial<Settings>);
    const cats = form.alertCategories as unknown as Record<string, boolean>;
    expect(Object.keys(cats)).toHaveLength(10);
    for (const [k, v] of Object.entries(cats)) expect(v).toBe(off[k] ?? true);
  });

  it('fills absent texts with "" and round-trips the whole record', () => {
    const answer = {
      telegramDestinations: [{ id: 'a', label: 'Alerts', botToken: 't', chatId: ' 1 ', enabled: false }],
      twelveDataApiKey: 'k',
    };
    const form = settingsFromAnswer(answer as unknown as Settings);
    expect(form.ethRpcWsUrl).toBe('');
    expect(form.bscRpcWsUrl).toBe('');
    const saved = settingsToSave(form);
    expect(saved).toStrictEqual({ ...emptySettings(), ...answer });
    // The saved record is a copy: later edits of the form do not leak into it.
    form.telegramDestinations[0].label = 'changed';
    expect(saved.telegramDestinations[0].label).toBe('Alerts');
  });
});

describe('feedHealth', () => {
  it('marks keyed feeds by whether anything was typed, a blank included', () => {
    const form = { ...emptySettings(), metalsApiKey: ' ', ethRpcWsUrl: '' };
    const rows = feedHealth(form);
    expect(rows).toHaveLength(11);
    const byLabel = Object.fromEntries(rows.map((r) => [r.label, r.state]));
    expect(byLabel).toMatchObject({
      'Order book': 'connected',
      'Gold / Silver': 'connected',
      'Oil (WTI)': 'needs key',
      'Mempool Watcher — ETH front-run': 'needs RPC URL',
      'Mempool Watcher — BTC': 'connected',
    });
    expect(rows.filter((r) => r.ok)).toHaveLength(5);
  });
});

describe('destinations', () => {
  it('labels a new destination after the count, even when that label exists', () => {
    const d = newDestination(2);
    expect(d).toMatchObject({ label: 'Bot 3', botToken: '', chatId: '', enabled: true });
    expect(d.id).not.toBe(newDestination(2).id);
  });

  it.each<[string, string, boolean]>([
    ['   ', '1', false],
    ['123:abc', '  ', false],
    ['123:abc', ' 123 ', true],
  ])('token %j and chat %j may test: %s', (botToken, chatId, ok) => expect(canTestDestination({ botToken, chatId })).toBe(ok));
});
