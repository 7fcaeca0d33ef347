import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NAV_FOLDED_KEY,
  groupIsOpen,
  loadFolds,
  createPointerGate,
  moveSelection,
  navGroups,
  navItems,
  paletteMatchScore,
  paletteResults,
  toggleFold,
} from './nav';
import { viewLoaders } from './views';

const brief = (q: string) => paletteResults(q).map((e) => [e.label, e.score]);

describe('view table', () => {
  it('lists 33 views in eight groups, every one but the dashboard with a loader', () => {
    expect(navGroups).toHaveLength(8);
    expect(navItems).toHaveLength(33);
    expect(new Set(navItems.map((i) => i.id)).size).toBe(33);
    expect(Object.keys(viewLoaders).sort()).toStrictEqual(navItems.map((i) => i.id).filter((id) => id !== 'dashboard').sort());
    expect(navItems.filter((i) => i.group === '').map((i) => i.id)).toStrictEqual(['dashboard', 'settings']);
  });
});

describe('paletteMatchScore', () => {
  it.each([
    ['Order Flow', 'order', 3],
    ['Order Flow', 'flow', 2],
    ['Order Flow', 'der', 1],
    ['Order Flow', 'xyz', 0],
    ['ETF Flows', 'etf f', 3],
  ])('%s against %s scores %i', (text, q, score) => {
    expect(paletteMatchScore(text, q)).toBe(score);
  });
});

describe('paletteResults', () => {
  it('lists exactly the first 12 views and no coins for an empty query', () => {
    const results = paletteResults('   ');
    expect(results.map((e) => e.id)).toStrictEqual(navItems.slice(0, 12).map((i) => i.id));
    expect(results.every((e) => e.kind === 'view' && e.score === 1)).toBe(true);
    expect(results.at(-1)?.label).toBe('Timeframes');
  });

  it('puts an exact coin first, then the matching views by score', () => {
    const results = brief(' BTC ');
    expect(results[0]).toStrictEqual(['BTC chart', 10]);
    expect(results.slice(1)).toStrictEqual([['BTC Flow', 6]]);
  });

  it('ranks a chart coin before views and gives coin prefixes and substrings their scores', () => {
    expect(brief('link')).toStrictEqual([['LINK chart', 10]]);
    expect(brief('sol').slice(0, 1)).toStrictEqual([['SOL chart', 10]]);
    const eth = brief('et');
    expect(eth.slice(0, 3)).toStrictEqual([
      ['ETH chart', 6],
      ['ETC chart', 6],
      ['ETF Flows', 6],
    ]);
    expect(brief('ndl')).toStrictEqual([
      ['PENDLE chart', 2],
      ['Chart', 1],
      ['NDL chart', 0.5],
    ]);
  });

  it('scores views by label and keys: label prefix 6, label word 4, label substring 2, keys 3/2/1', () => {
    const score = (q: string, label: string) => paletteResults(q).find((e) => e.label === label)?.score;
    expect(score('mark', 'Markets')).toBe(6);
    expect(score('pulse', 'Market Pulse')).toBe(4);
    expect(score('ulse', 'Market Pulse')).toBe(2);
    expect(score('fear', 'Market Pulse')).toBe(3);
    expect(score('greed', 'Market Pulse')).toBe(2);
    expect(score('reed', 'Market Pulse')).toBe(1);
  });

  it('offers any other coin as an OKX perp, but only for 2 to 12 letters or digits', () => {
    expect(paletteResults('abcd')).toStrictEqual([
      { kind: 'coin', id: 'ABCD', label: 'ABCD chart', sub: 'Any OKX-listed perp', score: 0.5 },
    ]);
    for (const q of ['a', 'ab-c', 'abcdefghijklm']) expect(paletteResults(q).some((e) => e.sub === 'Any OKX-listed perp')).toBe(false);
    expect(paletteResults('zzqq')).toHaveLength(1);
  });

  it('keeps at most 12 entries, ties in table order', () => {
    const results = paletteResults('e');
    expect(results).toHaveLength(12);
    const scores = results.map((e) => e.score);
    expect([...scores].sort((a, b) => b - a)).toStrictEqual(scores);
  });
});

describe('moveSelection', () => {
  it.each([
    [0, 5, -1, 4],
    [4, 5, 1, 0],
    [2, 5, 1, 3],
    [0, 0, 1, 0],
    [0, 0, -1, 0],
  ] as const)('from %i of %i stepping %i gives %i', (from, length, step, to) => {
    expect(Object.is(moveSelection(from, length, step), to)).toBe(true);
  });
});

describe('sidebar folds', () => {
  afterEach(() => vi.unstubAllGlobals());

  const fakeStorage = (initial: Record<string, string> = {}) => {
    const data = new Map(Object.entries(initial));
    return {
      data,
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    };
  };

  it.each([
    ['missing', undefined, {}],
    ['unparsable', '{nope', {}],
    ['not an object', '[1,2]', {}],
    ['stored', '{"markets":true}', { markets: true }],
  ])('reads a %s fold map', (_name, stored, expected) => {
    vi.stubGlobal('localStorage', fakeStorage(stored === undefined ? {} : { [NAV_FOLDED_KEY]: stored }));
    expect(loadFolds()).toStrictEqual(expected);
  });

  it('writes the whole fold map on every flip', () => {
    const storage = fakeStorage();
    vi.stubGlobal('localStorage', storage);
    const folds = toggleFold(toggleFold({}, 'markets'), 'news');
    expect(JSON.parse(storage.data.get(NAV_FOLDED_KEY)!)).toStrictEqual({ markets: true, news: true });
    expect(toggleFold(folds, 'markets')).toStrictEqual({ markets: false, news: true });
  });

  it('ignores storage that throws', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    });
    expect(loadFolds()).toStrictEqual({});
    expect(toggleFold({}, 'trade')).toStrictEqual({ trade: true });
  });

  it('keeps a folded group open while it holds the active view', () => {
    const markets = navGroups.find((g) => g.id === 'markets')!;
    const home = navGroups.find((g) => g.id === 'home')!;
    expect(groupIsOpen(markets, { markets: true }, 'rsi')).toBe(true);
    expect(groupIsOpen(markets, { markets: true }, 'chart')).toBe(false);
    expect(groupIsOpen(markets, {}, 'chart')).toBe(true);
    expect(groupIsOpen(home, { home: true }, 'chart')).toBe(true);
  });
});

describe('createPointerGate', () => {
  it('counts only readings at a new position, not the first one', () => {
    const gate = createPointerGate();
    const seen = [
      [300, 200], // rows drawn under a resting pointer
      [300, 200], // redrawn again after a keystroke
      [301, 200], // the hand moves
      [301, 200],
      [301, 240],
    ].map(([x, y]) => gate.moved(x, y));
    expect(seen).toStrictEqual([false, false, true, false, true]);
  });
});
