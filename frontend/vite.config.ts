/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The page is served from the executable on the app:// scheme under a strict
// Content-Security-Policy (script-src 'self'): no inline scripts, no eval, and
// styles only from files. Relative asset paths keep the same bundle working for
// index.html and index.html?view=quick alike.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2022',
    // Stable names: the shell embeds the folder as it is and serves it with
    // caching disabled, so content hashes would only churn the resource list.
    assetsInlineLimit: 0,
    // Files are read from the executable rather than a network: size costs no
    // download, only the work of evaluating what the first page needs (the
    // other catalogs and the Markdown renderer are chunks fetched later).
    chunkSizeWarningLimit: 1024,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A test's outcome is its conditions', never the machine's speed: these
    // bounds only end a test that hangs, or one whose work grows out of hand
    // (a pattern that backtracks, say), well past what one busy core takes.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    // Each jsdom worker holds about 1.4 GB; one per core on a big machine
    // that also builds and runs the other suites would exhaust its memory.
    maxWorkers: 4,
  },
});
