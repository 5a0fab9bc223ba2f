import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installBackend } from '../bridge';

afterEach(() => {
  cleanup();
  installBackend(null);
  delete window.zqv;
  localStorage.clear();
});
