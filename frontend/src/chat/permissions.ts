// What the agent may do in one conversation, and how the page tells the agent:
// the conversation's own permissions (the runtime's "chats.json") or, without
// them, the defaults of Settings; turned into the sandbox and approval policy
// of each turn and the tool servers' configuration of the thread.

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

/** Servers that aren't the person's apps: follow-ups and reading the files sent with a message. */
const NOT_APPS = new Set(['schedule', 'documents']);

/** The server that looks things up on the web: off in a conversation that may not go online. */
const GOES_ONLINE = 'web';

/**
 * A thread's "config" for its tool servers: without `tools` every app is
 * off, and without `online` the web server. Otherwise each server keeps the
 * approval mode the agent's configuration gives it (Settings' choice, or the
 * built-in roles' own) unless the conversation asks differently from the
 * defaults.
 */
export function threadConfig(p: ChatPermissions, servers: readonly string[], defaults: ChatPermissions): JsonObject {
  const config: JsonObject = {};
  for (const name of servers) {
    if (NOT_APPS.has(name) || !/^[A-Za-z0-9_-]+$/.test(name)) continue;
    if (!p.tools || (!p.online && name === GOES_ONLINE)) config[`mcp_servers.${name}.enabled`] = false;
    else if (p.askTools !== defaults.askTools)
      config[`mcp_servers.${name}.default_tools_approval_mode`] = p.askTools ? 'prompt' : 'approve';
  }
  return config;
}

/**
 * An override that changes nothing: the mode the agent's configuration
 * already gives a server (the app writes the web and image roles' at every
 * launch; the mail role's follows Settings' choice).
 */
export function unchangedConfig(servers: readonly string[], defaults: ChatPermissions): JsonObject {
  for (const name of ['web', 'media'])
    if (servers.includes(name)) return { [`mcp_servers.${name}.default_tools_approval_mode`]: 'approve' };
  if (servers.includes('mail'))
    return { 'mcp_servers.mail.default_tools_approval_mode': defaults.askTools ? 'prompt' : 'approve' };
  return {};
}
