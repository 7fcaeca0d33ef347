import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// The browser tests: the built page in headless Chromium (see scripts/page-browser-tests.sh).
export default defineConfig({
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    // A browser a core at most: more than that on a small machine only makes every page slower.
    maxWorkers: Math.max(1, Math.min(3, availableParallelism())),
    // Pages settle more slowly on a loaded machine; polls wait for them rather than fail.
    expect: { poll: { timeout: 10_000 } },
  },
});
