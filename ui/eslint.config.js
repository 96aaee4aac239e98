// Lint for the pages: the recommended JavaScript, TypeScript and React hooks rules, and the layout's
// boundaries. Layers, from the bottom: shared/ (bridge, shell facility wrappers, service client,
// theme, brand pieces), then features/<name>/ (each used from outside only through its index.ts),
// then the four pages (main, hud, rec, suggest), which only assemble features.
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const here = fileURLToPath(new URL('.', import.meta.url));

// Read from the tree, so a new feature folder is covered by the rules without editing this file.
const FEATURES = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const PAGES = ['main', 'hud', 'rec', 'suggest'];

const feature = (name) => `src/features/${name}`;
const page = (name) => `src/${name}`;
const entries = (names) => names.map((name) => `./${name}/index.ts`);

const boundaries = [
  // A feature may use another one only through its public index.
  ...FEATURES.map((name) => ({
    target: feature(name),
    from: 'src/features',
    except: [`./${name}`, ...entries(FEATURES.filter((other) => other !== name))],
    message: 'Another feature is used only through its index.ts.',
  })),
  {
    target: 'src/shared',
    from: ['src/features', ...PAGES.map(page)],
    message: 'shared/ sits below every feature and page and imports none of them.',
  },
  {
    target: 'src/features',
    from: PAGES.map(page),
    message: 'Features never import a page; the page assembles them.',
  },
  ...PAGES.map((name) => ({
    target: page(name),
    from: 'src/features',
    except: entries(FEATURES),
    message: 'A page uses a feature only through its index.ts.',
  })),
  ...PAGES.map((name) => ({
    target: page(name),
    from: PAGES.filter((other) => other !== name).map(page),
    message: 'Pages do not import each other; what two pages share belongs in a feature or in shared/.',
  })),
];

// The modules allowed to send commands to the backend; everything else calls them. A test checks
// that these wrappers between them send exactly the commands the backend's dispatcher answers.
const COMMAND_WRAPPERS = [
  'src/features/*/commands.ts',
  'src/features/dictation/keptCommands.ts',
  'src/shared/{app,autostart,deepLink,diagnostics,http,notification,opener,os,process,store,updater,window}.ts',
  'src/shared/api/{deviceHash,tokens}.ts',
  // The bridge's own test.
  'src/shared/bridge.test.ts',
];

// Event names come from shared/events.ts, whose backend half is checked against what the C++ sends;
// a name spelt at the call would slip past that check.
const SPELT_EVENT_NAMES = [
  ...['Literal', 'TemplateLiteral'].map((type) => ({
    selector: `CallExpression[callee.name=/^(listen|unlisten|emit)$/] > ${type}:first-child`,
    message: 'Name the event from shared/events.ts.',
  })),
  {
    selector: "CallExpression[callee.name='emitTo'] > :matches(Literal, TemplateLiteral):nth-child(2)",
    message: 'Name the event from shared/events.ts.',
  },
];
// Being imported must not change what a page shows: the main page plugs the features in, in one
// place, and the other pages import the same features without getting any of it.
const LOAD_TIME_EFFECTS = {
  selector: 'Program > ExpressionStatement',
  message: 'A feature only exports what it offers; the main page plugs it in (src/main/wiring.ts).',
};
const TESTS = ['src/**/*.test.{ts,tsx}', 'src/**/test[A-Z]*.ts'];

export default tseslint.config(
  { ignores: ['dist/', 'coverage/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
      // Lets the cycle check read the TypeScript modules it follows.
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
    },
    rules: {
      // The same exemption the type checker makes (noUnusedParameters): a leading underscore marks a
      // parameter that is there for its place or its type.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // An import the resolver cannot follow would slip past the boundary check, so it is an error.
      'import-x/no-unresolved': 'error',
      'import-x/no-restricted-paths': ['error', { basePath: here, zones: boundaries }],
      // Registration at load time breaks in an import cycle (a registry used before it exists).
      'import-x/no-cycle': 'error',
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)bridge$',
              importNames: ['invoke'],
              message:
                "Call the backend through a typed wrapper: a feature's commands.ts or a shared facility.",
            },
          ],
        },
      ],
    },
  },
  {
    files: COMMAND_WRAPPERS,
    rules: { 'no-restricted-imports': 'off' },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: { 'no-restricted-syntax': ['error', ...SPELT_EVENT_NAMES] },
  },
  {
    files: ['src/features/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: { 'no-restricted-syntax': ['error', ...SPELT_EVENT_NAMES, LOAD_TIME_EFFECTS] },
  },
  {
    files: ['*.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
);
