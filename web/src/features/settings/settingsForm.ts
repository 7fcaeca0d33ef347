// The settings form's local copy: reading the back end's answer over safe defaults, the feed
// health summary, and new Telegram destinations.
import type { AlertCategories, Settings, TelegramDestination } from '../../lib/backendApi';
import { defaultAlertCategories } from '../../lib/backendApi';

export type KeyField = 'twelveDataApiKey' | 'metalsApiKey' | 'eiaApiKey' | 'etherscanApiKey' | 'congressApiKey' | 'ethRpcWsUrl' | 'bscRpcWsUrl';

export const KEY_FIELDS: readonly KeyField[] = [
  'twelveDataApiKey',
  'metalsApiKey',
  'eiaApiKey',
  'etherscanApiKey',
  'congressApiKey',
  'ethRpcWsUrl',
  'bscRpcWsUrl',
];

export interface SettingsForm {
  telegramDestinations: TelegramDestination[];
  alertCategories: AlertCategories;
  twelveDataApiKey: string;
  metalsApiKey: string;
  eiaApiKey: string;
  etherscanApiKey: string;
  congressApiKey: string;
  ethRpcWsUrl: string;
  bscRpcWsUrl: string;
}

export function emptySettings(): SettingsForm {
  return {
    telegramDestinations: [],
    alertCategories: { ...defaultAlertCategories },
    ...(Object.fromEntries(KEY_FIELDS.map((k) => [k, ''])) as Record<KeyField, string>),
  };
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The answer of `get_settings` as a full form: missing switches stay on, missing texts empty. */
export function settingsFromAnswer(answer: Partial<Settings> | null | undefined): SettingsForm {
  const form = emptySettings();
  if (!answer || typeof answer !== 'object') return form;
  if (Array.isArray(answer.telegramDestinations)) {
    form.telegramDestinations = answer.telegramDestinations
      .filter((d) => d && typeof d === 'object')
      .map((d) => ({ id: text(d.id), label: text(d.label), botToken: text(d.botToken), chatId: text(d.chatId), enabled: d.enabled !== false }));
  }
  const cats = answer.alertCategories;
  if (cats && typeof cats === 'object') {
    for (const key of Object.keys(form.alertCategories) as (keyof AlertCategories)[]) {
      if (typeof cats[key] === 'boolean') form.alertCategories[key] = cats[key];
    }
  }
  for (const k of KEY_FIELDS) form[k] = text(answer[k]);
  return form;
}

/** The record `save_settings` stores: the whole form, texts as typed. */
export function settingsToSave(form: SettingsForm): Settings {
  return {
    telegramDestinations: form.telegramDestinations.map((d) => ({ ...d })),
    alertCategories: { ...form.alertCategories },
    twelveDataApiKey: form.twelveDataApiKey,
    metalsApiKey: form.metalsApiKey,
    eiaApiKey: form.eiaApiKey,
    etherscanApiKey: form.etherscanApiKey,
    congressApiKey: form.congressApiKey,
    ethRpcWsUrl: form.ethRpcWsUrl,
    bscRpcWsUrl: form.bscRpcWsUrl,
  };
}

export interface FeedHealthRow {
  label: string;
  note: string;
  ok: boolean;
  state: string;
}

export const METALS_SERVICE = 'Metals.dev';
export const CONGRESS_API = 'Congress.gov';

const FEEDS: readonly { label: string; note: string; field?: KeyField }[] = [
  { label: 'Live prices (multi-exchange)', note: 'always on' },
  { label: 'Order book', note: 'always on' },
  { label: 'Liquidations', note: 'always on' },
  { label: 'Stocks (AAPL/MSFT/NVDA/TSLA/SPY)', note: 'Twelve Data', field: 'twelveDataApiKey' },
  { label: 'Gold / Silver', note: METALS_SERVICE, field: 'metalsApiKey' },
  { label: 'Oil (WTI)', note: 'EIA', field: 'eiaApiKey' },
  { label: 'ETH exchange flow', note: 'Etherscan', field: 'etherscanApiKey' },
  { label: 'Legislation tracker', note: CONGRESS_API, field: 'congressApiKey' },
  { label: 'Mempool Watcher — BTC', note: 'always on' },
  { label: 'Mempool Watcher — ETH front-run', note: 'your RPC', field: 'ethRpcWsUrl' },
  { label: 'Mempool Watcher — BNB front-run', note: 'your RPC', field: 'bscRpcWsUrl' },
];

/** One row per feed; a keyed feed counts as connected once its field holds anything at all. */
export function feedHealth(form: Pick<SettingsForm, KeyField>): FeedHealthRow[] {
  return FEEDS.map(({ label, note, field }) => {
    if (!field) return { label, note, ok: true, state: 'connected' };
    const ok = form[field] !== '';
    const missing = field === 'ethRpcWsUrl' || field === 'bscRpcWsUrl' ? 'needs RPC URL' : 'needs key';
    return { label, note, ok, state: ok ? 'connected' : missing };
  });
}

function newId(now: number, random: () => number): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `dest-${now}-${random().toString(36).slice(2, 10)}`;
}

/** A fresh, enabled destination labelled after the current count. */
export function newDestination(count: number, now = Date.now(), random = Math.random): TelegramDestination {
  return { id: newId(now, random), label: `Bot ${count + 1}`, botToken: '', chatId: '', enabled: true };
}

/** Whether "Test" may send: both fields have something besides blanks. */
export const canTestDestination = (d: Pick<TelegramDestination, 'botToken' | 'chatId'>) =>
  d.botToken.trim() !== '' && d.chatId.trim() !== '';

/** The error text of a failed command. */
export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
