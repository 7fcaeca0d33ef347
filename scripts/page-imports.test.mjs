// The page's import rule: node --test scripts/page-imports.test.mjs
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { breach, check, specifiers } from './page-imports.mjs';

test('which floor may import which', () => {
  const cases = [
    ['app/AppRoot.svelte', 'features/chart/ChartView.svelte', true],
    ['app/views.ts', 'lib/backendApi.ts', true],
    ['app/nav.ts', 'components/CoinIcon.svelte', true],
    ['main.ts', 'app/AppRoot.svelte', true],
    ['features/chart/ChartView.svelte', 'features/chart/ChartPane.svelte', true],
    ['features/chart/ChartView.svelte', 'lib/stores/market.ts', true],
    ['features/chart/ChartView.svelte', 'components/CoinIcon.svelte', true],
    ['features/chart/chartStore.test.ts', '../tests/fakeShell.ts', true],
    ['components/CoinIcon.svelte', 'components/Sparkline.svelte', true],
    ['components/NewsTicker.svelte', 'lib/news.ts', true],
    ['lib/stores/feeds.ts', 'lib/boot.ts', true],
    ['features/dashboard/Dashboard.svelte', 'features/signals/SignalToasts.svelte', false],
    ['features/chart/ChartView.svelte', 'app/views.ts', false],
    ['components/CoinIcon.svelte', 'features/markets/markets.ts', false],
    ['components/CoinIcon.svelte', 'app/nav.ts', false],
    ['lib/views.ts', 'features/chart/ChartView.svelte', false],
    ['lib/nav.ts', 'app/views.ts', false],
    ['lib/boot.ts', 'components/CoinIcon.svelte', false],
    ['lib/boot.ts', 'main.ts', false],
    ['views/Dashboard.svelte', 'lib/dashboard.ts', false],
  ];
  for (const [from, to, ok] of cases) assert.equal(breach(from, to) === null, ok, `${from} → ${to}`);
});

test('the import forms it reads', () => {
  const text = `
    import a from './a';
    import {
      b,
      c,
    } from "../b.svelte";
    import type { D } from './d';
    export { e } from './e';
    export * from './f';
    import './g.css';
    const h = () => import('./h.svelte');
    vi.mock('../i', () => ({}));
    vi.doMock('./j', () => ({}));
    import { k } from 'svelte/store';
  `;
  assert.deepEqual(specifiers(text), ['./a', '../b.svelte', './d', './e', './f', './g.css', './h.svelte', '../i', './j']);
});

test('a tree with a feature reaching into another', () => {
  const dir = mkdtempSync(join(tmpdir(), 'page-imports-'));
  try {
    const files = {
      'app/AppRoot.svelte': `<script>import Chart from '../features/chart/ChartView.svelte';</script>`,
      'features/chart/ChartView.svelte': `<script>import { x } from '../markets/markets';\nimport C from '../../components/C.svelte';</script>`,
      'features/markets/markets.ts': `import { y } from '../../lib/data';`,
      'components/C.svelte': '',
      'lib/data.ts': '',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), text);
    }
    assert.deepEqual(check(dir), ['features/chart/ChartView.svelte: ../markets/markets (feature chart may not import feature markets)']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
