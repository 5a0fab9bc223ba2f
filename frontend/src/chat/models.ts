// The conversation models the runtime offers, and where each conversation's
// choice is kept. Until the runtime lists models the page offers no choice,
// and turns use the agent's configured default.

import { isObject } from './protocol';
import type { ModelChoices, ModelOption } from './engine';
import { defaultPermissions, samePermissions, type ChatPermissions } from './permissions';
import type { RuntimeClient } from '../runtime/client';
import type { RuntimeStatus } from '../runtime/records';
import type { StatusStore } from '../runtime/statusStore';
import type { ChatModelStore, ChatPermissionSource, ChatSession } from './session';

const contextOf = (value: unknown): number | null => (typeof value === 'number' && value > 0 ? value : null);

export const NO_MODELS: ModelChoices = Object.freeze({ options: [], defaultId: null });

/**
 * The models of a runtime status ("models", "defaultModel"). The local model
 * is shown by the name the person gave it, else by the model it runs.
 */
export function modelChoices(status: RuntimeStatus | null): ModelChoices {
  if (!status || !Array.isArray(status.models)) return NO_MODELS;
  const localName = status.settings?.localName || status.active?.label || '';
  const localProblem = status.phase?.kind === 'error' ? status.phase.problem : null;
  const options: ModelOption[] = status.models.filter(isObject).flatMap((m) =>
    typeof m.id === 'string' && typeof m.slug === 'string' && m.slug !== ''
      ? [
          {
            id: m.id,
            slug: m.slug,
            name: typeof m.name === 'string' && m.name !== '' ? m.name : m.kind === 'local' ? localName : m.id,
            vision: m.vision === true,
            state: typeof m.state === 'string' ? m.state : 'ready',
            contextWindow: contextOf(
              m.kind === 'local' ? (status.active?.contextWindow ?? m.contextWindow) : m.contextWindow,
            ),
            ...(m.kind === 'local' && localProblem ? { problem: localProblem } : {}),
            ...(m.kind !== 'local' && typeof m.origin === 'string' ? { origin: m.origin } : {}),
          },
        ]
      : [],
  );
  return { options, defaultId: typeof status.defaultModel === 'string' ? status.defaultModel : null };
}

/** Two choices are the same when they list the same models in the same order with the same default. */
export function sameChoices(a: ModelChoices, b: ModelChoices): boolean {
  return (
    a.defaultId === b.defaultId &&
    a.options.length === b.options.length &&
    a.options.every((o, i) => {
      const p = b.options[i];
      return (
        o.id === p.id &&
        o.slug === p.slug &&
        o.name === p.name &&
        o.vision === p.vision &&
        o.state === p.state &&
        o.contextWindow === p.contextWindow &&
        o.origin === p.origin &&
        o.problem?.code === p.problem?.code
      );
    })
  );
}

/** The runtime's "chats.json" choices through `runtime_call`. */
export function runtimeChatModels(client: RuntimeClient): ChatModelStore {
  return {
    load: () => client.call('chatModels'),
    save: (threadId, model) => client.call('setChatModel', { threadId, model }),
  };
}

/** The conversations' own permissions through `runtime_call`. */
export function runtimeChatPermissions(client: RuntimeClient): ChatPermissionSource {
  return {
    load: () => client.call('chatPermissions'),
    save: (threadId, permissions) => client.call('setChatPermissions', { threadId, permissions }),
  };
}

/** Keeps the session in step with the runtime: its models, the default permissions and its configuration generation. */
export function followRuntime(session: ChatSession, store: StatusStore): () => void {
  let shown = NO_MODELS;
  let defaults: ChatPermissions | null = null;
  const sync = () => {
    const status = store.getSnapshot().status;
    const choices = modelChoices(status);
    if (!sameChoices(shown, choices)) {
      shown = choices;
      session.setModels(choices);
    }
    if (status?.settings) {
      const next = defaultPermissions(status.settings);
      if (!defaults || !samePermissions(defaults, next)) {
        defaults = next;
        session.dispatch({ type: 'permissionDefaults', permissions: next });
      }
    }
    if (status && typeof status.configGeneration === 'number') session.noteConfigGeneration(status.configGeneration);
  };
  sync();
  return store.subscribe(sync);
}
