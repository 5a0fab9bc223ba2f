// Typed wrappers around the app's small commands.

import { invoke } from './bridge';
import type { AppPrefs, BuildInfo, UpdateStatus } from './contract';

export const getAppPrefs = () => invoke<AppPrefs>('app_prefs_get');

/** Resolves with the stored record; rejects with the back end's message text. */
export const setAppPrefs = (next: AppPrefs) => invoke<AppPrefs>('app_prefs_set', { next });

export const getLoginItem = () => invoke<boolean>('login_item_get');
export const setLoginItem = (on: boolean) => invoke<null>('login_item_set', { on });

export const revealPath = (path: string) => invoke<null>('reveal_path', { path });
export const quitApp = () => invoke<null>('quit_app');

export const submitQuickAsk = (text: string) => invoke<null>('quick_ask_submit', { text });
export const closeQuickAsk = () => invoke<null>('quick_ask_close');

export const getBuildInfo = () => invoke<BuildInfo>('app_build_info');

export const getUpdateState = () => invoke<UpdateStatus>('update_state');
export const checkForUpdate = () => invoke<UpdateStatus>('update_check', { asked: true });
export const downloadUpdate = () => invoke<null>('update_download');
export const cancelUpdate = () => invoke<null>('update_cancel');
export const discardUpdate = () => invoke<UpdateStatus>('update_discard');
export const installUpdate = () => invoke<null>('update_install');
export const acknowledgeUpdate = () => invoke<UpdateStatus>('update_acknowledge');

/**
 * Reads a file the user dropped on the window. The reply is raw bytes; a
 * refusal rejects with its code text ("notDropped", "tooLarge", …).
 */
export async function takeDroppedFile(path: string): Promise<Uint8Array> {
  return asBytes(await invoke<unknown>('take_dropped_file', { path }));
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
