import { describe, expect, it } from 'vitest';
import {
  agreementNeeded,
  biasCell,
  confluenceText,
  formatVolume,
  rsiCell,
  rsiConfluence,
  timeframeConsensus,
  trendBars,
  volumeRow,
  type BiasEntry,
} from './signalGrids';

const INTERVALS = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w', '1M'];
/** Entries on the first bar sizes, one direction word each. */
const bias = (...dirs: string[]): Record<string, BiasEntry> =>
  Object.fromEntries(dirs.map((direction, i) => [INTERVALS[i], { biasPct: 0.1, direction }]));
const rsi = (...values: number[]) => Object.fromEntries(values.map((v, i) => [INTERVALS[i], v]));

describe('timeframe consensus', () => {
  it('needs ceil(0.66 × reporting) agreeing bar sizes', () => {
    expect([3, 4, 5, 6, 7, 8, 9].map(agreementNeeded)).toStrictEqual([2, 3, 4, 4, 5, 6, 6]);
  });

  it.each([
    ['two reports', bias('bull', 'bull'), null],
    ['two bull and one neutral', bias('bull', 'bull', 'neutral'), { label: '2/3 bull', direction: 'bull' }],
    ['every report bull', bias('bull', 'bull', 'bull', 'bull'), { label: 'all bull', direction: 'bull' }],
    ['every report bear', bias('bear', 'bear', 'bear'), { label: 'all bear', direction: 'bear' }],
    ['four of six bear', bias('bear', 'bear', 'bear', 'bear', 'bull', 'neutral'), { label: '4/6 bear', direction: 'bear' }],
    ['three of five bull is short of four', bias('bull', 'bull', 'bull', 'bear', 'neutral'), { label: 'mixed', direction: 'mixed' }],
    ['six of nine bull', bias('bull', 'bull', 'bull', 'bull', 'bull', 'bull', 'bear', 'bear', 'neutral'), { label: '6/9 bull', direction: 'bull' }],
    ['all neutral', bias('neutral', 'neutral', 'neutral'), { label: 'mixed', direction: 'mixed' }],
    ['no entries', undefined, null],
  ])('%s', (_, entries, expected) => {
    expect(timeframeConsensus(entries)).toStrictEqual(expected);
  });

  it('ignores bar sizes outside the nine', () => {
    expect(timeframeConsensus({ ...bias('bull', 'bull'), '2h': { biasPct: 1, direction: 'bull' } })).toBeNull();
  });

  it.each([
    [{ biasPct: 0.4567, direction: 'bull' }, { text: '+0.46%', cls: 'bull', title: '1h bias: +0.46%' }],
    [{ biasPct: 0, direction: 'neutral' }, { text: '0.00%', cls: 'neutral', title: '1h bias: 0.00%' }],
    [{ biasPct: -1.2, direction: 'bear' }, { text: '-1.20%', cls: 'bear', title: '1h bias: -1.20%' }],
    [undefined, { text: '·', cls: 'pending', title: '1h: waiting for data' }],
  ])('bias cell %o', (entry, expected) => {
    expect(biasCell('1h', entry)).toStrictEqual(expected);
  });
});

describe('RSI confluence', () => {
  it.each([
    ['four of six above 70', rsi(71, 75, 80, 90, 50, 40), { label: 'overbought', count: 4, of: 6 }],
    ['70 and 30 are neutral', rsi(70, 70, 70, 30), null],
    ['two of three below 30', rsi(29.9, 10, 50), { label: 'oversold', count: 2, of: 3 }],
    ['two values', rsi(80, 90), null],
    ['three of five is short of four', rsi(80, 80, 80, 20, 20), null],
  ])('%s', (_, values, expected) => {
    expect(rsiConfluence(values)).toStrictEqual(expected);
  });

  it('reads as count/of label', () => {
    expect(confluenceText({ label: 'overbought', count: 4, of: 6 })).toBe('4/6 overbought');
  });

  it.each([
    [70, { text: '70', cls: 'neutral', title: '70.0' }],
    [30, { text: '30', cls: 'neutral', title: '30.0' }],
    [70.04, { text: '70', cls: 'overbought', title: '70.0' }],
    [29.96, { text: '30', cls: 'oversold', title: '30.0' }],
    [null, { text: '—', cls: 'pending', title: 'waiting for data' }],
  ])('cell %s', (value, expected) => {
    expect(rsiCell(value)).toStrictEqual(expected);
  });
});

describe('volume watcher', () => {
  it.each([
    [null, '—'],
    [2_345_678, '2.35M'],
    [-1_500_000, '-1.50M'],
    [1234, '1.23K'],
    [999.994, '999.99'],
    [1, '1.00'],
    [0.012345, '0.012'],
    [0, '0'],
  ])('formats %s as %s', (v, text) => {
    expect(formatVolume(v)).toBe(text);
  });

  it.each([
    ['before the first payload', undefined, { last: 'waiting…', baseline: '—', warming: false, ratio: '—', spike: false }],
    [
      'warming with both volumes set',
      { recentVolume: 12, baselineVolume: 3, spike: false, warming: true },
      { last: '12.00', baseline: 'warming up', warming: true, ratio: '—', spike: false },
    ],
    [
      'a spike at 4.5×',
      { recentVolume: 36, baselineVolume: 8, spike: true, warming: false },
      { last: '36.00', baseline: '8.00', warming: false, ratio: '4.5x', spike: true },
    ],
    [
      'no baseline',
      { recentVolume: 0, baselineVolume: 0, spike: false, warming: false },
      { last: '0', baseline: '0', warming: false, ratio: '—', spike: false },
    ],
  ])('row %s', (_, entry, expected) => {
    expect(volumeRow(entry)).toStrictEqual(expected);
  });

  it.each([
    ['never scales below 1', [0.5, 0.8], [{ heightPct: 50, hot: false }, { heightPct: 80, hot: false }]],
    ['scales to the largest, hot from 4×', [2, 8], [{ heightPct: 25, hot: false }, { heightPct: 100, hot: true }]],
    ['exactly 4 is hot', [3.99, 4], [{ heightPct: 99.75, hot: false }, { heightPct: 100, hot: true }]],
    ['at least 10 % high', [0.05, 2], [{ heightPct: 10, hot: false }, { heightPct: 100, hot: false }]],
    ['nothing recorded', undefined, []],
  ])('trend bars: %s', (_, history, expected) => {
    expect(trendBars(history)).toStrictEqual(expected);
  });
});

describe('volumes at their edges', () => {
  it.each([
    [1e-7, '0.00000010'],
    [999.996, '1.00K'],
  ])('%s reads %s', (v, text) => {
    expect(formatVolume(v)).toBe(text);
  });
});
