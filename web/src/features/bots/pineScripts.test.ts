import { describe, expect, it } from 'vitest';
import { emptyScriptsText, filterScripts, scriptCount, showsFilter } from './pineScripts';

const script = (id: string, name: string, description: string) => ({ id, name, description, license: 'L', filename: `${id}.pine` });
const scripts = [
  script('a', 'Vorlan 1', 'Supply and demand zones from swing structure'),
  script('b', 'Vorlan 2', 'MACD cross with an SMA trend filter'),
  script('c', 'Zone Hunter', 'Bollinger bands with RSI'),
];

describe('filterScripts', () => {
  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['  ZONE ', ['a', 'c']],
    ['vorlan 2', ['b']],
    ['rsi', ['c']],
    ['ichimoku', []],
  ])('%j keeps %j', (filter, ids) => {
    expect(filterScripts(scripts, filter).map((s) => s.id)).toStrictEqual(ids);
  });
});

it.each([
  [0, false],
  [4, false],
  [5, true],
])('a list of %i shows the filter: %s', (n, shown) => {
  expect(showsFilter(n)).toBe(shown);
});

it.each([
  [1, '1 script'],
  [3, '3 scripts'],
])('count %i reads %j', (n, text) => {
  expect(scriptCount(n)).toBe(text);
});

it.each([
  [false, 'zone', 'Loading…'],
  [true, 'zone', 'No scripts match your filter.'],
  [true, ' ', 'No scripts bundled yet.'],
])('empty list, loaded %s, filter %j: %j', (loaded, filter, text) => {
  expect(emptyScriptsText(loaded, filter)).toBe(text);
});
