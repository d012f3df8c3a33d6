// Build of the web UI into static files (dist/), later compressed and embedded into the program
// by scripts/embed.mjs; the dev server on localhost:1420, where the development build of the
// program loads its pages from; also the vitest set-up (jsdom, Svelte's browser build). The build
// cuts the diagram library's drawing into steps (scripts/diagram_steps.mjs).
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { diagramSteps } from './scripts/diagram_steps.mjs';

export default defineConfig(({ mode }) => ({
  plugins: [svelte(), diagramSteps()],
  base: '/',
  resolve: {
    alias: { $lib: fileURLToPath(new URL('./src/lib', import.meta.url)) },
    // Component tests mount with Svelte's client runtime, not its server build.
    ...(mode === 'test' ? { conditions: ['browser'] } : {}),
  },
  // The development build loads exactly http://localhost:1420: another port would not be ours.
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable',
    // WebKitGTK 2.4x and later.
    target: 'safari16',
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // jsdom component tests slow down many times over on a loaded two-core machine; the default 5 s
    // per test fails them there without anything being wrong.
    testTimeout: 30_000,
  },
}));
