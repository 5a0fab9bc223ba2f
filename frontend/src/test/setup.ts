import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installBackend } from '../bridge';

// findBy… and waitFor give a busy machine time before they call something missing.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  installBackend(null);
  delete window.zqv;
  localStorage.clear();
});
