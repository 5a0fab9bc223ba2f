import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { installBackend } from '../bridge';
import { createFakeBackend } from '../fakeBackend';
import { loadMarkdownRenderer } from '../chat/markdownLoader';
import { LANGUAGE_TAGS, loadCatalog } from '../i18n/catalogs';
import { CONDITION_WAIT_MS } from './patience';

// What the page fetches after its start: every catalog, as a page that has
// chosen each language holds it, and the Markdown renderer.
await Promise.all([...LANGUAGE_TAGS.map(loadCatalog), loadMarkdownRenderer()]);

// findBy… and waitFor wait on their condition as long as any wait does.
configure({ asyncUtilTimeout: CONDITION_WAIT_MS });

// Every test starts with a fresh in-memory back end; tests that need another install their own.
beforeEach(() => {
  installBackend(createFakeBackend());
});

afterEach(() => {
  cleanup();
  installBackend(null);
  delete window.zqv;
  localStorage.clear();
});
