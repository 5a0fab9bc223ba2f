// Shapes the back end speaks: records (as the app's contract, boundary.ts, gives
// them), limits and event names. No behaviour here, so both the real commands and
// the in-memory fake can share it.

import type { AppPrefs, Commands, Events, UpdateStatus } from './boundary';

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
export type DropRefusal = Commands['take_dropped_file']['refusal'];
export const DROP_REFUSALS = [
  'notDropped',
  'notFile',
  'tooLarge',
  'unreadable',
] as const satisfies readonly DropRefusal[];

export const QUICK_ASK_MAX_CHARS = 20000;
export const DROPPED_FILE_MAX_BYTES = 64 * 1024 * 1024;

/** An event the app sends its pages. */
export type EventName = keyof Events;

export const EVENTS = {
  /** To "main": the trimmed question typed into the quick-ask box. */
  quickAsk: 'zqv://quick-ask',
  /** To every window: the tray asked for the schedule page. */
  openSchedule: 'zqv://open-schedule',
  /** A notification of a question waiting for the user was clicked. */
  openConversation: 'zqv://open-conversation',
  /** From the shell: files were dropped on the main window. */
  drop: 'zqv://drop',
  /** The runtime's status, download, queue and usage events. */
  runtime: 'runtime://event',
  /** To "main": the updater's whole status after every change. */
  updateState: 'zqv://update-state',
} as const satisfies Record<string, EventName>;

export type UpdatePhase = UpdateStatus['phase'];
