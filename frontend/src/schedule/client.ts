// `schedule_call`: one method name and its parameters; problems reject as ProblemErrors.

import type { ScheduleMethods } from '../boundary';
import type { ArgsOf, NameOf, ReplyOf } from '../calls';
import { invokeShell } from '../bridge';
import type { Permissions, TaskInput } from './records';

export const scheduleCall = async <M extends NameOf<ScheduleMethods>>(...[method, params]: ArgsOf<ScheduleMethods, M>) =>
  (await invokeShell('schedule_call', { method, params: params ?? {} })) as ReplyOf<ScheduleMethods, M>;

export const listTasks = async () => (await scheduleCall('tasks')).tasks;
export const listRuns = async () => (await scheduleCall('runs')).runs;
export const listNotices = async () => (await scheduleCall('notices')).notices;
export const saveTask = async (task: TaskInput) => {
  await scheduleCall('saveTask', { task });
};
export const runNow = (id: string) => scheduleCall('runNow', { id });
export const pauseTask = (id: string, paused: boolean) => scheduleCall('pauseTask', { id, paused });
export const deleteTask = (id: string) => scheduleCall('deleteTask', { id });
export const markAllRead = () => scheduleCall('markRead');
export const listOccurrences = async (fromMs: number, toMs: number) =>
  (await scheduleCall('occurrences', { fromMs, toMs })).occurrences;
export const listFollowups = async (threadId: string) => (await scheduleCall('list', { threadId })).followups;
export const cancelFollowup = (id: string) => scheduleCall('cancel', { id });
export const getDefaults = async () => (await scheduleCall('defaults')).defaults;
export const setDefaults = (defaults: Permissions) => scheduleCall('setDefaults', { defaults });
