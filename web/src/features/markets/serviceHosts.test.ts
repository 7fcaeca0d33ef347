/// <reference types="node" />
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { PAGE_SERVICE_BASES } from './serviceHosts';
import { VENUE_HOSTS } from '../../lib/derivatives';

// The allow-list's header may move between folders; find it by its table's name.
function allowListText(dir: string): string | null {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      const found = allowListText(path);
      if (found) return found;
    } else if (name.endsWith('.h')) {
      const text = readFileSync(path, 'utf8');
      if (/kProxyAllowedHosts\s*=/.test(text)) return text;
    }
  }
  return null;
}

describe('page service hosts', () => {
  it('are all on the back end proxy allow-list, over https', () => {
    const text = allowListText(fileURLToPath(new URL('../../../../src', import.meta.url)));
    expect(text).not.toBeNull();
    const table = /kProxyAllowedHosts\s*=\s*\{([^}]*)\}/.exec(text!)![1];
    const allowed = new Set([...table.matchAll(/"([^"]+)"/g)].map((m) => m[1]));
    for (const base of [...PAGE_SERVICE_BASES, ...Object.values(VENUE_HOSTS)]) {
      const url = new URL(base);
      expect(url.protocol).toBe('https:');
      expect(allowed, base).toContain(url.hostname);
    }
  });
});
