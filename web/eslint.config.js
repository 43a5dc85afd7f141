// Lint rules for the front end: the recommended sets of ESLint, typescript-eslint and the
// Vue plugin (flat/recommended, Vue 3). `npm run lint` runs it; scripts/test fails on an error.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import pluginVue from 'eslint-plugin-vue';
import vueParser from 'vue-eslint-parser';
import globals from 'globals';

export default tseslint.config(
  {
    // Build output, installed packages, test reports, and the table its generator script writes.
    ignores: ['dist/**', 'node_modules/**', 'test-results/**', 'src/utils/mimeTable.ts'],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // A leading underscore marks a value taken out on purpose (`const { token: _token, ...rest }`).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
      // A variable declared before the call whose callbacks read it is assigned once, after them.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      // Template layout is left as written: these rules only move markup across lines or close tags.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-closing-bracket-newline': 'off',
      'vue/html-indent': 'off',
      'vue/html-self-closing': 'off',
      // The product's own one-word pages and parts; KeepAlive's include matches the name "talk".
      'vue/multi-word-component-names': [
        'error',
        { ignores: ['Root', 'Bootstrap', 'Preview', 'Collapsible', 'About', 'Login', 'talk', 'Resizer', 'index'] },
      ],
      // Names given with defineOptions are the ones KeepAlive and the devtools match; kept as written.
      'vue/component-definition-name-casing': 'off',
      // Slot props reach the consumer under the name written; `sessionID` would hyphenate to session-i-d.
      'vue/attribute-hyphenation': ['warn', 'always', { ignore: ['sessionID'], ignoreTags: ['slot'] }],
    },
  },
  {
    files: ['**/*.vue'],
    languageOptions: {
      parser: vueParser,
      parserOptions: { parser: tseslint.parser, sourceType: 'module', extraFileExtensions: ['.vue'] },
    },
    rules: {
      // TypeScript (vue-tsc) checks names; the globals lists lack the DOM's type names such as BlobPart.
      'no-undef': 'off',
    },
  },
  {
    // v-html only where the markup is the highlighter's escaped output, the sanitised document or our own icons.
    files: ['src/components/workspace/preview/FilePreview.vue', 'src/views/setting/SettingPage.vue'],
    rules: { 'vue/no-v-html': 'off' },
  },
  {
    // Tests define small host and probe components beside the test that mounts them.
    files: ['**/*.test.ts', 'tests/**/*.ts'],
    rules: { 'vue/one-component-per-file': 'off' },
  },
);
