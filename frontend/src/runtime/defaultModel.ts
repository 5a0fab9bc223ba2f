// Which model answers a conversation that names none, as the runtime's
// status says: a remote model the person added, or the local one.

import type { ModelChoice, RuntimeStatus } from './records';

/** The default chat model when it is a remote one: it answers whatever the local server does. */
export function remoteDefault(status: RuntimeStatus): ModelChoice | null {
  const choice = status.models?.find((m) => m.id === status.defaultModel);
  return choice && choice.kind !== 'local' ? choice : null;
}

/** The name shown for a remote model: the person's, else the service's. */
export function remoteName(choice: ModelChoice): string {
  return choice.name || choice.model || choice.slug;
}
