// Lint for the test scripts (end-to-end and benchmarks): names that do not exist and values never used.
// The pages' ESLint is reused from ui/, where it is installed.
import js from '../ui/node_modules/@eslint/js/src/index.js';
import globals from '../ui/node_modules/globals/index.js';

export default [
  {
    files: ['**/*.mjs', '**/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      // Page functions passed to evaluate() run in the browser.
      globals: { ...globals.node, ...globals.browser },
    },
  },
];
