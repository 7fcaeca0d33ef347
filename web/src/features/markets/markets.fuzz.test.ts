// Random answers for the market readers: the page's readers are TypeScript, so they are fuzzed here
// (seeded, reproducible) rather than by the native fuzz targets. Seeds are the saved answers, mutated.
import { describe, expect, it } from 'vitest';
import geckoMarkets from './fixtures/coingecko-markets.json';
import paprikaTickers from './fixtures/coinpaprika-tickers.json';
import geckoGlobal from './fixtures/coingecko-global.json';
import paprikaGlobal from './fixtures/coinpaprika-global.json';
import geckoTrending from './fixtures/coingecko-trending.json';
import geckoCategories from './fixtures/coingecko-categories.json';
import { mapGeckoCategories, mapGeckoGlobal, mapGeckoMarkets, mapGeckoTrending, mapPaprikaGlobal, mapPaprikaTickers, marketBreadth } from './markets';
import { seededRandom } from '../../lib/resource';

const ODD: unknown[] = [null, undefined, 0, -1, 1e308, Number.NaN, '', '1e400', 'abc', '12.5', true, [], {}, [1, 'x', null], { usd: '3' }];

function mutate(value: unknown, draw: () => number, depth = 0): unknown {
  const pick = draw();
  if (pick < 0.08 || depth > 6) return ODD[Math.floor(draw() * ODD.length)];
  if (Array.isArray(value)) {
    const out = value.map((v) => mutate(v, draw, depth + 1));
    if (draw() < 0.2) out.push(mutate(value[0], draw, depth + 1));
    return out;
  }
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) if (draw() > 0.05) out[k] = mutate(v, draw, depth + 1);
    return out;
  }
  return pick < 0.2 ? ODD[Math.floor(draw() * ODD.length)] : value;
}

const finiteOrNull = (v: unknown) => v === null || (typeof v === 'number' && Number.isFinite(v));

describe('market readers on mutated answers', () => {
  const readers: [string, (a: unknown) => unknown, unknown][] = [
    ['CoinGecko markets', mapGeckoMarkets, geckoMarkets],
    ['CoinPaprika tickers', mapPaprikaTickers, paprikaTickers],
    ['CoinGecko global', mapGeckoGlobal, geckoGlobal],
    ['CoinPaprika global', mapPaprikaGlobal, paprikaGlobal],
    ['CoinGecko trending', mapGeckoTrending, geckoTrending],
    ['CoinGecko categories', mapGeckoCategories, geckoCategories],
  ];

  it.each(readers)('%s: an Error or well-formed records, never anything else', (_, read, seed) => {
    const draw = seededRandom(7);
    for (let run = 0; run < 250; run++) {
      const answer = mutate(seed, draw);
      let out: unknown;
      try {
        out = read(answer);
      } catch (err) {
        expect(err).toBeInstanceOf(Error);
        continue;
      }
      const records = Array.isArray(out) ? out : [out];
      for (const r of records as Record<string, unknown>[]) {
        for (const [k, v] of Object.entries(r)) {
          if (k === 'spark') expect((v as unknown[]).every((p) => typeof p === 'number' && Number.isFinite(p))).toBe(true);
          else if (typeof v !== 'string') expect(finiteOrNull(v), `${k}=${String(v)}`).toBe(true);
        }
        if ('mcap' in r && 'price' in r && Array.isArray(out)) expect(r.price !== null && r.mcap !== null && r.mcap !== 0).toBe(true);
      }
      if (read === mapGeckoMarkets || read === mapPaprikaTickers) {
        const b = marketBreadth(out as Parameters<typeof marketBreadth>[0]);
        expect(Object.values(b).every(finiteOrNull)).toBe(true);
      }
    }
  }, 30_000);
});
