import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { installBackend } from '../bridge';
import { createFakeBackend } from '../fakeBackend';

// findBy… and waitFor give a busy machine time before they call something missing.
configure({ asyncUtilTimeout: 5000 });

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
