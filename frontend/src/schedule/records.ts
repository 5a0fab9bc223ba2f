// The schedule records the page gets from `schedule_call` and sends to it,
// as the app's contract gives them (boundary.ts), and the page's own lists
// of their names. "schedule://notice" carries a `Notice`.

import type { Occurrence, Repeat, Run, Task } from '../boundary';
import type { EventName } from '../contract';

export type {
  Followup,
  Notice,
  Occurrence,
  Permissions,
  PermissionsInput,
  Repeat,
  RepeatInput,
  Run,
  Schedule,
  ScheduleInput,
  Task,
  TaskInput,
  TaskView,
} from '../boundary';

export type TaskKind = Task['kind'];
export type Day = Extract<Repeat, { type: 'weekly' }>['days'][number];
export const DAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'] as const satisfies readonly Day[];

export type RepeatType = Repeat['type'];
export const REPEAT_TYPES = ['once', 'hourly', 'daily', 'weekdays', 'weekly'] as const satisfies readonly RepeatType[];

export type RunState = Run['state'];
export type OccurrenceState = Occurrence['state'];

export const EVENTS = {
  changed: 'schedule://changed',
  notice: 'schedule://notice',
} as const satisfies Record<string, EventName>;
