// The schedule records the page gets from `schedule_call` and "schedule://notice".

export type TaskKind = 'remind' | 'run';
export type Day = 'MO' | 'TU' | 'WE' | 'TH' | 'FR' | 'SA' | 'SU';
export const DAYS: readonly Day[] = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];

export type Repeat =
  | { type: 'once' }
  | { type: 'hourly'; every: number }
  | { type: 'daily' }
  | { type: 'weekdays' }
  | { type: 'weekly'; days: Day[] };
export type RepeatType = Repeat['type'];
export const REPEAT_TYPES: readonly RepeatType[] = ['once', 'hourly', 'daily', 'weekdays', 'weekly'];

export interface Schedule {
  start: string;
  repeat: Repeat;
}

export interface TaskView {
  id: string;
  name: string;
  prompt: string;
  kind: TaskKind;
  schedule: Schedule;
  folder: string | null;
  paused: boolean;
  color: string;
  nextMs: number | null;
}

export type RunState = 'waiting' | 'running' | 'done' | 'quiet' | 'cancelled' | 'missed' | 'needsYou' | 'failed';

export interface Run {
  id: string;
  taskId: string;
  name: string;
  dueMs: number;
  state: RunState;
  summary: string | null;
  manual: boolean;
}

export interface Notice {
  id: string;
  kind: 'remind' | 'done' | 'needsYou' | 'failed' | 'missed';
  note: string;
  summary: string | null;
  atMs: number;
  read: boolean;
}

/** What the task form hands to "saveTask". */
export interface TaskInput {
  name: string;
  prompt: string;
  kind: TaskKind;
  schedule: Schedule;
}

export const EVENTS = {
  changed: 'schedule://changed',
  notice: 'schedule://notice',
} as const;

export type OccurrenceState = 'upcoming' | 'waiting' | 'running' | 'done' | 'needsYou' | 'failed' | 'missed';

/** One due time of a task in the calendar's window. */
export interface Occurrence {
  taskId: string;
  name: string;
  color: string;
  kind: TaskKind;
  dueMs: number;
  state: OccurrenceState;
  summary: string | null;
  /** An upcoming time of a paused task: it won't run unless the task is resumed. */
  paused: boolean;
}

export interface Followup {
  id: string;
  threadId: string;
  kind: 'remind' | 'check';
  note: string;
  dueMs: number;
  state: RunState;
}

export interface Permissions {
  changeFiles: boolean;
  online: boolean;
  tools: boolean;
  mail: boolean;
  askApps: boolean;
  whenBlocked: 'carryOn' | 'ask';
}
