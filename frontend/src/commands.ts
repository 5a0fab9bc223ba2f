// Typed wrappers around the app's small commands.

import { invoke } from './bridge';
import type { AppPrefs } from './contract';

export const getAppPrefs = () => invoke('app_prefs_get');

/** Resolves with the stored record; rejects with the back end's message text. */
export const setAppPrefs = (next: AppPrefs) => invoke('app_prefs_set', { next });

export const getLoginItem = () => invoke('login_item_get');
export const setLoginItem = (on: boolean) => invoke('login_item_set', { on });

export const revealPath = (path: string) => invoke('reveal_path', { path });
export const quitApp = () => invoke('quit_app');

export const submitQuickAsk = (text: string) => invoke('quick_ask_submit', { text });
export const closeQuickAsk = () => invoke('quick_ask_close');

export const getBuildInfo = () => invoke('app_build_info');

export const getUpdateState = () => invoke('update_state');
export const checkForUpdate = () => invoke('update_check', { asked: true });
export const downloadUpdate = () => invoke('update_download');
export const cancelUpdate = () => invoke('update_cancel');
export const discardUpdate = () => invoke('update_discard');
export const installUpdate = () => invoke('update_install');
export const acknowledgeUpdate = () => invoke('update_acknowledge');

/**
 * Reads a file the user dropped on the window. The reply is raw bytes; a
 * refusal rejects with its code text ("notDropped", "tooLarge", …).
 */
export async function takeDroppedFile(path: string): Promise<Uint8Array> {
  return asBytes(await invoke('take_dropped_file', { path }));
}

function asBytes(reply: unknown): Uint8Array {
  // Checked by shape: the bridge's buffers may come from another realm than this page's constructors.
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Object.prototype.toString.call(reply) === '[object ArrayBuffer]') return new Uint8Array(reply as ArrayBuffer);
  if (Array.isArray(reply) && reply.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(reply as number[]);
  }
  throw new TypeError('take_dropped_file replied something other than bytes');
}
