// What the agent may do in one conversation, and how the page tells the agent:
// the conversation's own permissions (the runtime's "chats.json") or, without
// them, the defaults of Settings; turned into the sandbox and approval policy
// of each turn. The thread's tool servers the app sets from them.

import { type JsonObject } from './protocol';

import type { ChatPermissions, Settings } from '../boundary';

export type { ChatPermissions } from '../boundary';

export const PERMISSION_SWITCHES = ['changeFiles', 'online', 'tools', 'askTools'] as const;

/** The settings the defaults come from, as the runtime's status gives them. */
export type PermissionSettings = Pick<Settings, 'chatDefaults' | 'commandNetwork' | 'toolApproval'>;

/** A conversation without permissions of its own: what Settings says for new conversations. */
export function defaultPermissions(settings: PermissionSettings): ChatPermissions {
  return {
    changeFiles: settings.chatDefaults.changeFiles,
    online: settings.commandNetwork === 'allow',
    tools: settings.chatDefaults.useTools,
    askTools: settings.toolApproval === 'ask',
  };
}

/** Until the runtime's status is known: the app's own defaults. */
export const INITIAL_DEFAULTS: ChatPermissions = Object.freeze({
  changeFiles: true,
  online: false,
  tools: true,
  askTools: true,
});

export const samePermissions = (a: ChatPermissions, b: ChatPermissions): boolean =>
  PERMISSION_SWITCHES.every((name) => a[name] === b[name]);

/**
 * A turn's "sandboxPolicy" and "approvalPolicy": commands may write in the
 * conversation's folder only with `changeFiles`, and reach the network only
 * with `online`; beyond that the agent asks. Without `changeFiles` it asks
 * before any command that isn't known to only read.
 */
export function turnPolicy(p: ChatPermissions): JsonObject {
  return {
    approvalPolicy: p.changeFiles ? 'on-request' : 'untrusted',
    sandboxPolicy: p.changeFiles
      ? { type: 'workspaceWrite', networkAccess: p.online }
      : { type: 'readOnly', networkAccess: p.online },
  };
}

/**
 * The switches a thread's tool servers follow: the app gives each thread
 * the configuration its conversation's permissions make (over every tool
 * server the agent runs), from these three. `changeFiles` goes with each turn.
 */
const TOOL_SWITCHES = ['online', 'tools', 'askTools'] as const;

/** Whether a thread opened with `a` has the tool servers `b` would give it. */
export const sameTools = (a: ChatPermissions, b: ChatPermissions): boolean =>
  TOOL_SWITCHES.every((name) => a[name] === b[name]);
