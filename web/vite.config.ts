/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build step of the back end points this at the folder it embeds into the executable.
const distDir = process.env.VORLAN_DIST_DIR ? resolve(process.env.VORLAN_DIST_DIR) : 'dist';

export default defineConfig({
  // Relative asset paths: the shell serves the files from vorlan://localhost/.
  base: './',
  plugins: [svelte()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: distDir,
    // Stale hashed files would otherwise be embedded with the new ones.
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        // The bridge module is a chunk of its own, preloaded by index.html.
        codeSplitting: {
          groups: [{ name: 'backendApi', test: /src[\\/]lib[\\/](backendApi\.ts|pageEvents\.json)/ }],
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    restoreMocks: true,
    unstubGlobals: true,
  },
});
