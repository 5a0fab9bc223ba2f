// Shapes the back end speaks: records (as the app's contract, boundary.ts, gives
// them), limits and event names. No behaviour here, so both the real commands and
// the in-memory fake can share it.

import type { AppPrefs, UpdateStatus } from './boundary';

export type { AppPrefs, BuildInfo, Problem, UpdateStatus } from './boundary';

export const DEFAULT_APP_PREFS: Readonly<AppPrefs> = Object.freeze({
  keepRunning: true,
  quickAskEnabled: true,
  quickAskShortcut: 'CommandOrControl+Shift+Space',
  autoUpdate: true,
  loginOffered: false,
  installId: '',
});

/** Why `take_dropped_file` refused a path; it travels as a bare JSON text. */
export type DropRefusal = 'notDropped' | 'notFile' | 'tooLarge' | 'unreadable';
export const DROP_REFUSALS: readonly DropRefusal[] = ['notDropped', 'notFile', 'tooLarge', 'unreadable'];

export const QUICK_ASK_MAX_CHARS = 20000;
export const DROPPED_FILE_MAX_BYTES = 64 * 1024 * 1024;

export const EVENTS = {
  /** To "main": the trimmed question typed into the quick-ask box (payload: text). */
  quickAsk: 'zqv://quick-ask',
  /** To every window: the tray asked for the schedule page (payload: null). */
  openSchedule: 'zqv://open-schedule',
  /** To "main": a notification of a question waiting for the user was clicked (payload: {threadId}). */
  openConversation: 'zqv://open-conversation',
  /** From the shell: files were dropped on the main window (payload: {paths} or a list of paths). */
  drop: 'zqv://drop',
  /** The runtime's status, download, queue and usage events. */
  runtime: 'runtime://event',
  /** To "main": the updater's whole status after every change (payload: UpdateStatus). */
  updateState: 'zqv://update-state',
} as const;

export type UpdatePhase = UpdateStatus['phase'];
