import { describe, expect, it } from 'vitest';
import { defaultStatus, LOCAL_CHOICE } from './fakeRuntime';
import { gateView, type GateMemory } from './gate';
import type { RuntimeStatus, ServerState } from './records';
import { EMPTY_STATUS, type StatusState } from './statusStore';

const REMOTE = { ...LOCAL_CHOICE, id: 'r1', kind: 'service' as const, name: 'Claude', slug: 'zqv-m-r1' };
const fresh: GateMemory = { setup: false, continued: false, shownGeneration: null, adding: false };
const state = (phase: ServerState, change: Partial<RuntimeStatus> = {}): StatusState => ({
  ...EMPTY_STATUS,
  status: defaultStatus({ phase, configGeneration: 5, ...change }),
});
const problem = { code: 'serverCrashed' };

describe('chat gate', () => {
  it.each<[string, StatusState, Partial<GateMemory>, string]>([
    ['no status yet', EMPTY_STATUS, {}, 'waiting'],
    ['a failed first status', { ...EMPTY_STATUS, unreachable: 'gone' }, {}, 'unreachable'],
    ['ready, never unconfigured', state({ kind: 'ready' }), {}, 'chat'],
    ['ready after the first-run screen', state({ kind: 'ready' }), { setup: true }, 'setupCheck'],
    ['ready after the person went on', state({ kind: 'ready' }), { setup: true, continued: true }, 'chat'],
    ['nothing configured', state({ kind: 'notConfigured' }), {}, 'firstRun'],
    [
      'restarting for a configuration already shown',
      state({ kind: 'starting', step: 'loading' }),
      { shownGeneration: 5 },
      'chat',
    ],
    [
      'starting for a new configuration',
      state({ kind: 'starting', step: 'loading' }),
      { shownGeneration: 4 },
      'starting',
    ],
    ['stopped', state({ kind: 'stopped' }), {}, 'stopped'],
    ['failed', state({ kind: 'error', problem }), {}, 'error'],
    ['stopped, with a remote model', state({ kind: 'stopped' }, { models: [LOCAL_CHOICE, REMOTE] }), {}, 'chat'],
    ['failed, with a remote model', state({ kind: 'error', problem }, { models: [LOCAL_CHOICE, REMOTE] }), {}, 'chat'],
    [
      'unconfigured, with a remote model',
      state({ kind: 'notConfigured' }, { models: [LOCAL_CHOICE, REMOTE] }),
      {},
      'chat',
    ],
    [
      'a remote model while adding a service',
      state({ kind: 'notConfigured' }, { models: [LOCAL_CHOICE, REMOTE] }),
      { adding: true },
      'firstRun',
    ],
  ])('%s', (_name, given, memory, expected) => {
    expect(gateView(given, { ...fresh, ...memory }).kind).toBe(expected);
  });
});
