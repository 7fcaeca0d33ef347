import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_TIMEFRAMES,
  coinStyle,
  createToastQueue,
  fearGreedBand,
  filterSignals,
  formatMoney,
  formatPct,
  formatTickerPrice,
  halvingDays,
  kindLabel,
  lockedStatus,
  longSharePct,
  longShareTone,
  newsAge,
  occurrenceKeys,
  parseTimeframes,
  signalAge,
  tabMatches,
  tabShowsChips,
  toastIcon,
  toggleTimeframe,
  venueDisplayName,
  venueSummary,
  type SignalTab,
} from './dashboard';

describe('figures', () => {
  it.each([
    [null, '—'],
    [Number.NaN, '—'],
    [0.0009, '0.00090000'],
    [0.00000912, '0.00000912'],
    [0.001, '0.0010'],
    [0.000999999, '0.0010'],
    [0.5, '0.5000'],
    [0.99999, '1.00'],
    [1, '1.00'],
    [99.999, '100.00'],
    [99.5, '99.50'],
    [100, '100.00'],
    [147.2, '147.20'],
    [999.999, '1,000.00'],
    [64231.456, '64,231.46'],
    [1234567, '1,234,567.00'],
  ] as const)('ticker price %s reads %s', (value, text) => {
    expect(formatTickerPrice(value)).toBe(text);
  });

  it.each([
    [2.345e12, '$2.35T'],
    [1e9, '$1.00B'],
    [999_999_999, '$1.00B'],
    [1.5e6, '$1.50M'],
    [999_999.6, '$1.00M'],
    [512.4, '$512'],
  ])('money %s reads %s', (value, text) => {
    expect(formatMoney(value)).toBe(text);
  });

  it.each([
    [0, '0.00%'],
    [-0.001, '0.00%'],
    [1.234, '+1.23%'],
    [-0.5, '-0.50%'],
    [null, '—'],
  ])('change %s reads %s', (value, text) => {
    expect(formatPct(value)).toBe(text);
  });

  it.each([
    [0, 'extreme fear'],
    [24, 'extreme fear'],
    [25, 'fear'],
    [44, 'fear'],
    [45, 'neutral'],
    [55, 'neutral'],
    [56, 'greed'],
    [75, 'greed'],
    [76, 'extreme greed'],
    [100, 'extreme greed'],
  ])('fear & greed %s is %s', (value, band) => {
    expect(fearGreedBand(value)).toBe(band);
  });

  it('counts halving days from now, rounded, never below zero', () => {
    const now = 1_700_000_000_000;
    expect(halvingDays(now + 10.6 * 86_400_000, now)).toBe(11);
    expect(halvingDays(now + 10.4 * 86_400_000, now)).toBe(10);
    expect(halvingDays(now - 5 * 86_400_000, now)).toBe(0);
  });

  it('gives no long share for an empty liquidation buffer, and tones the share by its side', () => {
    expect(longSharePct(0, 0)).toBeNull();
    expect(longShareTone(longSharePct(0, 0))).toBe('');
    expect(longSharePct(3, 4)).toBe(75);
    expect([56, 55, 45, 44].map(longShareTone)).toStrictEqual(['bear', '', '', 'bull']);
  });
});

describe('market tiles and the exchange strip', () => {
  it.each([
    ['AAPL', undefined, 'no key set', 'Add a free Twelve Data API key in Settings to enable this symbol'],
    ['OIL', { connected: true }, 'waiting for update…', "EIA is connected — this symbol just hasn't refreshed since you opened the app."],
    ['SPY', { connected: false, reason: 'HTTP 429' }, 'reconnecting…', 'HTTP 429'],
    ['TSLA', { connected: false }, 'reconnecting…', 'Reconnecting to Twelve Data…'],
  ] as const)('%s with venue record %j says %s', (symbol, record, word, tooltip) => {
    expect(lockedStatus(symbol, record)).toStrictEqual({ word, tooltip });
  });

  it('names known venues and shows other keys unchanged', () => {
    expect(['binance_us', 'crypto_com', 'lbank', 'twelvedata', 'eia', 'hyperliquid'].map(venueDisplayName)).toStrictEqual([
      'Binance US', 'Crypto.com', 'LBank', 'Twelve Data', 'EIA', 'hyperliquid',
    ]);
    expect(venueDisplayName('constructor')).toBe('constructor');
  });

  it('summarises connected venues, degraded unless all are up', () => {
    const all = Object.fromEntries(Array.from({ length: 13 }, (_, i) => [`v${i}`, { connected: true }]));
    expect(venueSummary(all)).toMatchObject({ text: '13/13', degraded: false, tooltip: '13 of 13 price venues currently connected' });
    expect(venueSummary({ ...all, twelvedata: { connected: true } })?.text).toBe('14/14');
    expect(venueSummary({ ...all, v3: { connected: false } })).toMatchObject({ text: '12/13', degraded: true });
    expect(venueSummary({})).toBeNull();
  });
});

describe('ages', () => {
  const now = 10_000_000;
  it.each([
    [now, 'just now'],
    [now + 5000, 'just now'],
    [now - 59_999, 'just now'],
    [now - 60_000, '1m ago'],
    [now - 59 * 60_000 - 59_000, '59m ago'],
    [now - 60 * 60_000, '1h ago'],
    [now - 179 * 60_000, '2h ago'],
  ])('headline published at %s is %s', (at, text) => {
    expect(newsAge(at, now)).toBe(text);
  });

  it.each([
    [now + 3000, '0s'],
    [now - 400, '0s'],
    [now - 59_400, '59s'],
    [now - 59_500, '1m'],
    [now - 89_000, '1m'],
    [now - 150_000, '3m'],
  ])('signal of %s is %s old', (ts, text) => {
    expect(signalAge(ts, now)).toBe(text);
  });
});

describe('signal row keys', () => {
  const ids = (...list: string[]) => list.map((id) => ({ id }));
  it.each([
    ['distinct ids', ids('c', 'b', 'a'), ['c#0', 'b#0', 'a#0']],
    ['a resent id, counted from the oldest', ids('x', 'b', 'x', 'x'), ['x#2', 'b#0', 'x#1', 'x#0']],
    ['an empty list', ids(), []],
  ])('%s', (_name, list, keys) => {
    expect(occurrenceKeys(list)).toStrictEqual(keys);
  });

  it('leaves the keys of older rows as they were when a new row comes first', () => {
    const before = occurrenceKeys(ids('x', 'a', 'x'));
    expect(occurrenceKeys(ids('x', 'x', 'a', 'x')).slice(1)).toStrictEqual(before);
  });
});

describe('signal feed filters', () => {
  const kinds = ['long', 'short', 'whale', 'news', 'news-keyword', 'legislation', 'orderblock', 'liquidity-grab', 'fakeout',
    'bot-alert', 'liquidation', 'volume-spike', 'rsi'];
  it.each([
    ['all', kinds],
    ['pattern', ['long', 'short', 'orderblock', 'liquidity-grab', 'fakeout', 'bot-alert']],
    ['rsi', ['rsi']],
    ['liquidation', ['liquidation']],
    ['volume-spike', ['volume-spike']],
    ['whale', ['whale']],
    ['legislation', ['legislation']],
    ['news', ['news', 'news-keyword']],
  ] as const)('tab %s lists %j', (tab, listed) => {
    expect(kinds.filter((k) => tabMatches(tab as SignalTab, k))).toStrictEqual(listed);
  });

  it('shows the chips on the all, pattern and rsi tabs only', () => {
    expect((['all', 'pattern', 'rsi', 'news', 'whale'] as const).map(tabShowsChips)).toStrictEqual([true, true, true, false, false]);
  });

  it.each([
    [undefined, DEFAULT_TIMEFRAMES],
    ['garbage', DEFAULT_TIMEFRAMES],
    [[], DEFAULT_TIMEFRAMES],
    [['2h', 'x', 7], DEFAULT_TIMEFRAMES],
    [['1d', 'junk', '1m'], ['1m', '1d']],
    [['1M'], ['1M']],
  ])('stored chips %j give %j', (stored, enabled) => {
    expect(parseTimeframes(stored)).toStrictEqual(enabled);
  });

  it('toggles a chip off and back on in interval order', () => {
    const off = toggleTimeframe(['15m', '1h', '4h'], '1h');
    expect(off).toStrictEqual(['15m', '4h']);
    expect(toggleTimeframe(off, '1m')).toStrictEqual(['1m', '15m', '4h']);
  });

  it('applies the timeframe test on every tab; signals without an interval always pass', () => {
    const list = [
      { id: 'a', kind: 'rsi', interval: '1h' },
      { id: 'b', kind: 'rsi', interval: '5m' },
      { id: 'c', kind: 'whale' },
      { id: 'd', kind: 'fakeout', interval: '1h' },
      { id: 'e', kind: 'news' },
    ] as const;
    const ids = (tab: SignalTab, enabled: string[]) => filterSignals(list, tab, enabled).map((s) => s.id);
    expect(ids('all', ['1h'])).toStrictEqual(['a', 'c', 'd', 'e']);
    expect(ids('all', [])).toStrictEqual(['c', 'e']);
    expect(ids('rsi', ['1h'])).toStrictEqual(['a']);
    expect(ids('pattern', [])).toStrictEqual([]);
    expect(ids('whale', [])).toStrictEqual(['c']);
  });

  it('labels kinds, with an empty badge for an unknown kind', () => {
    expect(['news-keyword', 'legislation', 'liquidity-grab', 'volume-spike', 'mystery'].map(kindLabel)).toStrictEqual([
      'KW', 'GOV', 'GRAB', 'VOL', '',
    ]);
    expect(['long', 'fakeout', 'rsi'].map(toastIcon)).toStrictEqual(['📈', '⚠️', '🔔']);
  });
});

describe('toast queue', () => {
  const setup = () => {
    vi.useFakeTimers();
    let shown: readonly { id: string; kind: string }[] = [];
    const queue = createToastQueue<{ id: string; kind: string }>((l) => (shown = l));
    return { queue, shown: () => shown.map((t) => t.id) };
  };

  it('keeps the newest three, each for 6 s, and never toasts an id twice', () => {
    const { queue, shown } = setup();
    for (const id of ['a', 'b', 'c']) queue.offer({ id, kind: 'long' });
    vi.advanceTimersByTime(1000);
    queue.offer({ id: 'd', kind: 'whale' });
    expect(shown()).toStrictEqual(['d', 'c', 'b']);
    queue.offer({ id: 'd', kind: 'whale' });
    queue.offer({ id: 'c', kind: 'long' });
    expect(shown()).toStrictEqual(['d', 'c', 'b']);
    vi.advanceTimersByTime(4999);
    expect(shown()).toStrictEqual(['d', 'c', 'b']);
    vi.advanceTimersByTime(1);
    expect(shown()).toStrictEqual(['d']);
    vi.advanceTimersByTime(1000);
    expect(shown()).toStrictEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it.each(['news', 'rsi', 'bot-alert', 'news-keyword', 'liquidation', 'volume-spike', 'legislation'])(
    'never toasts a %s signal',
    (kind) => {
      const { queue, shown } = setup();
      queue.offer({ id: 'x', kind });
      expect(shown()).toStrictEqual([]);
      vi.useRealTimers();
    },
  );

  it('dismisses a toast at once and cancels its timer', () => {
    const { queue, shown } = setup();
    queue.offer({ id: 'a', kind: 'short' });
    queue.offer({ id: 'b', kind: 'orderblock' });
    queue.dismiss('a');
    expect(shown()).toStrictEqual(['b']);
    expect(vi.getTimerCount()).toBe(1);
    vi.useRealTimers();
  });

  it('forgets the oldest ids once more than 200 were seen, keeping the last 100', () => {
    const { queue, shown } = setup();
    for (let i = 0; i < 201; i++) queue.offer({ id: `s${i}`, kind: 'long' });
    queue.offer({ id: 's0', kind: 'long' });
    expect(shown()[0]).toBe('s0');
    queue.offer({ id: 's150', kind: 'long' });
    expect(shown()[0]).toBe('s0');
    vi.useRealTimers();
  });
});

describe('coin badge', () => {
  it('has fixed colours for known coins and a neutral badge for the rest', () => {
    expect(coinStyle('SOL')).toStrictEqual({ background: 'linear-gradient(135deg, #9945ff, #14f195)', glyph: '◎', color: '#0b0620' });
    expect(coinStyle('LINK')).toStrictEqual({ background: 'var(--bg-panel-raised)', glyph: 'L', color: 'var(--text-secondary)' });
    expect(coinStyle('').glyph).toBe('?');
    expect(coinStyle('toString').glyph).toBe('t');
  });
});
