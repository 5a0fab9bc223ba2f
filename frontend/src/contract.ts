// Shapes the back end speaks: records, limits and event names. No behaviour here,
// so both the real commands and the in-memory fake can share it.

/** The app's own preferences ("app-prefs.json"), always sent back whole. */
export interface AppPrefs {
  keepRunning: boolean;
  quickAskEnabled: boolean;
  quickAskShortcut: string;
  autoUpdate: boolean;
  loginOffered: boolean;
  installId: string;
}

export const DEFAULT_APP_PREFS: Readonly<AppPrefs> = Object.freeze({
  keepRunning: true,
  quickAskEnabled: true,
  quickAskShortcut: 'CommandOrControl+Shift+Space',
  autoUpdate: true,
  loginOffered: false,
  installId: '',
});

/** What `app_build_info` answers. */
export interface BuildInfo {
  version: string;
  gitSha: string;
  describe: string;
  builtAt: string | null;
  brand: string;
  variant: string;
  channel: string;
  feed: string | null;
  summary: string;
}

/** The error record of the front-end commands. */
export interface Problem {
  code: string;
  params?: Record<string, unknown>;
  detail?: string;
}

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

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'ready' | 'installing';

/** The updater's status, as every update event and most update commands give it. */
export interface UpdateStatus {
  configured: boolean;
  phase: UpdatePhase;
  checking: boolean;
  current: string;
  version: string | null;
  notes: string | null;
  date: string | null;
  size: number | null;
  progress: { done: number; total: number; verifying: boolean } | null;
  mandatory: boolean;
  error: string | null;
  outcome: { kind: 'updated' | 'failed'; version: string; notes: string | null } | null;
  details: {
    sha256: string | null;
    cacheDir: string;
    feed: string | null;
    rollout: number | null;
    bucket: number | null;
    lastChecked: string | null;
    lastError: string | null;
  };
}
