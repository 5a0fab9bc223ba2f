// `schedule_call`: one method name and its parameters; problems reject as ProblemErrors.

import type { ScheduleMethods } from '../boundary';
import type { CallOf } from '../calls';
import { invokeShell } from '../bridge';
import type { Followup, Notice, Occurrence, Permissions, Run, TaskInput, TaskView } from './records';

export const scheduleCall = <T>(...[method, params]: CallOf<ScheduleMethods>) =>
  invokeShell<T>('schedule_call', { method, params: params ?? {} });

export const listTasks = async () => (await scheduleCall<{ tasks: TaskView[] }>('tasks')).tasks;
export const listRuns = async () => (await scheduleCall<{ runs: Run[] }>('runs')).runs;
export const listNotices = async () => (await scheduleCall<{ notices: Notice[] }>('notices')).notices;
export const saveTask = async (task: TaskInput) => {
  await scheduleCall('saveTask', { task });
};
export const runNow = (id: string) => scheduleCall('runNow', { id });
export const pauseTask = (id: string, paused: boolean) => scheduleCall('pauseTask', { id, paused });
export const deleteTask = (id: string) => scheduleCall('deleteTask', { id });
export const markAllRead = () => scheduleCall('markRead');
export const listOccurrences = async (fromMs: number, toMs: number) =>
  (await scheduleCall<{ occurrences: Occurrence[] }>('occurrences', { fromMs, toMs })).occurrences;
export const listFollowups = async (threadId: string) =>
  (await scheduleCall<{ followups: Followup[] }>('list', { threadId })).followups;
export const cancelFollowup = (id: string) => scheduleCall('cancel', { id });
export const getDefaults = async () => (await scheduleCall<{ defaults: Permissions }>('defaults')).defaults;
export const setDefaults = (defaults: Permissions) => scheduleCall('setDefaults', { defaults });
