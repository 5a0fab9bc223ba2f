import { describe, expect, it, vi } from 'vitest';
import { hasBackend, installBackend, invoke, isNativeBridge, listen } from './bridge';
import type { Backend } from './bridge';
import { EVENTS } from './contract';

function injected(): Backend & { invoke: ReturnType<typeof vi.fn>; listen: ReturnType<typeof vi.fn> } {
  return Object.freeze({
    invoke: vi.fn(async (cmd: string) => `native:${cmd}`),
    listen: vi.fn(() => () => {}),
  }) as never;
}

describe('bridge', () => {
  it('fails every command when the shell injected nothing and nothing is installed', async () => {
    installBackend(null);
    expect(hasBackend()).toBe(false);
    expect(isNativeBridge()).toBe(false);
    await expect(invoke('app_prefs_get')).rejects.toMatch(/not running inside the app/);
    expect(typeof listen(EVENTS.quickAsk, () => {})).toBe('function');
  });

  it('answers from an installed back end, such as the in-memory fake', async () => {
    expect(hasBackend()).toBe(true);
    expect(isNativeBridge()).toBe(false);
    const prefs = await invoke('app_prefs_get');
    expect(prefs.quickAskShortcut).toBe('CommandOrControl+Shift+Space');
    // @ts-expect-error: a name the app hasn't is refused by tsc, and by the back end at run time
    await expect(invoke('no_such_command')).rejects.toMatch(/unknown command/);
  });

  it('uses the injected window.zqv for commands and events', async () => {
    installBackend(null);
    const zqv = injected();
    window.zqv = zqv;
    expect(hasBackend()).toBe(true);
    expect(isNativeBridge()).toBe(true);
    await expect(invoke('app_build_info')).resolves.toBe('native:app_build_info');
    expect(zqv.invoke).toHaveBeenCalledWith('app_build_info', {});

    const handler = vi.fn();
    const stop = listen(EVENTS.quickAsk, handler);
    expect(zqv.listen).toHaveBeenCalledWith(EVENTS.quickAsk, handler);
    expect(typeof stop).toBe('function');
  });

  it('turns a bridge that throws into a rejected promise', async () => {
    installBackend({
      invoke: () => {
        throw new Error('bridge gone');
      },
      listen: () => () => {},
    });
    await expect(invoke('quit_app')).rejects.toThrow('bridge gone');
  });

  it('passes rejections through unchanged, problem objects and texts alike', async () => {
    const problem = { code: 'internal', detail: 'autostart folder is read-only' };
    installBackend({
      invoke: (cmd) => Promise.reject(cmd === 'login_item_set' ? problem : 'a: No such file or directory'),
      listen: () => () => {},
    });
    await expect(invoke('login_item_set', { on: true })).rejects.toBe(problem);
    await expect(invoke('reveal_path', { path: 'a' })).rejects.toBe('a: No such file or directory');
  });

  it('delivers fake events to listeners until they unsubscribe', async () => {
    const handler = vi.fn();
    const stop = listen(EVENTS.quickAsk, handler);
    await invoke('quick_ask_submit', { text: '  hello  ' });
    await Promise.resolve();
    expect(handler).toHaveBeenCalledWith('hello');
    stop();
    await invoke('quick_ask_submit', { text: 'again' });
    await Promise.resolve();
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
