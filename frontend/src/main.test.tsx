import { screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The entry module renders on import; each case loads it afresh, with its own bridge module.
async function startPage() {
  vi.resetModules();
  const bridge = await import('./bridge');
  await import('./main');
  return bridge;
}

const noBridgeHeading = () => screen.queryByRole('heading', { name: 'This page can’t reach the app' });
const quickField = () => screen.findByRole('textbox', { name: 'Question for the agent' });

describe('the page at start', () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    window.history.replaceState(null, '', '/?view=quick');
  });

  afterEach(() => {
    vi.unstubAllEnvs();
    document.body.innerHTML = '';
    window.history.replaceState(null, '', '/');
  });

  it('says plainly that it cannot reach the app when a build runs without the shell', async () => {
    vi.stubEnv('DEV', false);
    await startPage();
    expect(await screen.findByRole('heading', { name: 'This page can’t reach the app' })).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it("runs on the shell's bridge when it is there", async () => {
    vi.stubEnv('DEV', false);
    window.zqv = { invoke: vi.fn(async () => null), listen: vi.fn(() => () => {}) };
    const bridge = await startPage();
    await quickField();
    expect(bridge.isNativeBridge()).toBe(true);
    expect(noBridgeHeading()).toBeNull();
  });

  it('answers from the in-memory fake in development', async () => {
    vi.stubEnv('DEV', true);
    const bridge = await startPage();
    await quickField();
    expect(bridge.hasBackend()).toBe(true);
    expect(bridge.isNativeBridge()).toBe(false);
    expect(noBridgeHeading()).toBeNull();
  });
});
