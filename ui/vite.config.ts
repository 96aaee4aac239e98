/// <reference types="vitest/config" />
import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const here = fileURLToPath(new URL('.', import.meta.url));
const src = resolve(here, 'src');

const pages = {
  index: resolve(src, 'main/index.html'),
  hud: resolve(src, 'hud/hud.html'),
  rec: resolve(src, 'rec/rec.html'),
  suggest: resolve(src, 'suggest/suggest.html'),
};

// Each page lives next to its own code, but the shell loads app://localhost/<name>.html, so the
// emitted html has to sit at the top of dist. Asset URLs are absolute (base '/'), so moving the
// html does not break any of its references.
function flattenHtml(): Plugin {
  return {
    name: 'vocadra:flatten-html',
    enforce: 'post',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const [fileName, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !fileName.endsWith('.html') || !fileName.includes('/')) continue;
        const flat = basename(fileName);
        if (flat in bundle) this.error(`two pages would both be emitted as ${flat}`);
        delete bundle[fileName];
        this.emitFile({ type: 'asset', fileName: flat, source: file.source });
      }
    },
  };
}

export default defineConfig({
  root: src,
  base: '/',
  plugins: [react(), flattenHtml()],
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    // The page CSP allows no inline script, and the polyfill is injected inline.
    modulePreload: { polyfill: false },
    // The oldest engine the pages run in: Qt WebEngine 6.4 of Debian 12 is Chromium 102. For newer
    // targets the style minifier writes media queries in the range syntax ("height<=680px"), which
    // that engine ignores.
    cssTarget: 'chrome102',
    rolldownOptions: { input: pages },
  },
  test: {
    root: here,
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    restoreMocks: true,
  },
});
