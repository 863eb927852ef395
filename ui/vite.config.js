import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// One script file, one style sheet and the font files under assets/, each name with a
// content hash; nothing inlined, so every resource is a file the policy allows.
export default defineConfig({
  plugins: [preact()],
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{js,jsx}'],
    setupFiles: ['test/setup.js'],
    // Generous bounds: the suite runs beside the rest of the tests on a loaded machine.
    testTimeout: 30_000,
  },
});
