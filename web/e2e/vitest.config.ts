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
    maxWorkers: 3,
    // Pages settle more slowly on a loaded machine; polls wait for them rather than fail.
    expect: { poll: { timeout: 10_000 } },
  },
});
