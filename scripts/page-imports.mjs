#!/usr/bin/env node
// The page's imports run one way: app/ → features/ → components/ and lib/, and no feature reaches
// into another's folder. Prints each import that breaks this and ends with "page imports: ok" or
// "page imports: N broken"; the exit status is non-zero when any is.
//   node scripts/page-imports.mjs [web/src]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// What each floor may import; a feature may also import its own folder, and no other feature's.
// `main.ts` and the other files at the top of src/ are the entry: they may import anything.
const BELOW = {
  app: ['app', 'features', 'components', 'lib', 'styles'],
  features: ['components', 'lib'],
  components: ['components', 'lib'],
  lib: ['lib'],
};

/** The floor of a path relative to src/ ('features/chart/x.ts' → ['features', 'chart']). */
function place(rel) {
  const parts = rel.split(/[\\/]/);
  if (parts.length === 1) return { floor: 'entry' };
  return { floor: parts[0], feature: parts[0] === 'features' ? parts[1] : undefined };
}

/** Why `from` may not import `to` (both relative to src/), or null when it may. */
export function breach(from, to) {
  if (to.startsWith('..')) return null; // outside src/: test fakes and the like
  const a = place(from);
  const b = place(to);
  if (a.floor === 'entry') return null;
  if (a.floor === 'features' && b.floor === 'features') {
    return a.feature === b.feature ? null : `feature ${a.feature} may not import feature ${b.feature}`;
  }
  const allowed = BELOW[a.floor];
  if (!allowed) return `${a.floor}/ is no floor of the page`;
  if (!allowed.includes(b.floor)) return `${a.floor}/ may not import ${b.floor === 'entry' ? 'the entry' : `${b.floor}/`}`;
  return null;
}

// Static and dynamic imports, re-exports, side-effect imports and the test runner's module mocks.
const SPECIFIER =
  /\bfrom\s*['"]([^'"\n]+)['"]|\bimport\s*\(\s*['"]([^'"\n]+)['"]\s*\)|\bimport\s+['"]([^'"\n]+)['"]|\bvi\.(?:do)?[mM]ock\(\s*['"]([^'"\n]+)['"]/g;

/** The relative specifiers a source text imports. */
export function specifiers(text) {
  const found = [];
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[1] ?? m[2] ?? m[3] ?? m[4];
    if (spec.startsWith('./') || spec.startsWith('../')) found.push(spec);
  }
  return found;
}

function sources(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sources(path));
    else if (/\.(ts|js|svelte)$/.test(entry.name)) out.push(path);
  }
  return out;
}

/** Every breach under `srcDir`, as "file: specifier (why)". */
export function check(srcDir) {
  const lines = [];
  for (const file of sources(srcDir)) {
    const from = relative(srcDir, file);
    for (const spec of specifiers(readFileSync(file, 'utf8'))) {
      const to = relative(srcDir, resolve(dirname(file), spec));
      const why = breach(from, to);
      if (why) lines.push(`${from.split(sep).join('/')}: ${spec} (${why})`);
    }
  }
  return lines;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '../web/src'));
  const broken = check(srcDir);
  for (const line of broken) console.log(line);
  console.log(broken.length ? `page imports: ${broken.length} broken` : 'page imports: ok');
  process.exitCode = broken.length ? 1 : 0;
}
