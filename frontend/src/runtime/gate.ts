// What stands in front of the chat, decided from the runtime's state and the
// gate's own memory of what it has shown.

import type { Problem } from '../contract';
import type { Step } from './records';
import type { StatusState } from './statusStore';

export interface GateMemory {
  /** Set once the gate has seen no model configured; never cleared. */
  setup: boolean;
  /** The person chose to go on after the first-run check. */
  continued: boolean;
  /** The configuration generation the chat was last shown for. */
  shownGeneration: number | null;
  /** The person is adding a model service right now. */
  adding: boolean;
}

export type GateView =
  | { kind: 'chat' }
  | { kind: 'waiting' }
  | { kind: 'unreachable'; message: string }
  | { kind: 'setupCheck' }
  | { kind: 'firstRun' }
  | { kind: 'starting'; step: Step }
  | { kind: 'stopped' }
  | { kind: 'error'; problem: Problem };

export function gateView(state: StatusState, memory: GateMemory): GateView {
  const { status } = state;
  if (!status)
    return state.unreachable !== null ? { kind: 'unreachable', message: state.unreachable } : { kind: 'waiting' };
  const hasRemote = status.models.some((m) => m.kind !== 'local');
  if (hasRemote && !memory.adding) return { kind: 'chat' };

  const phase = status.phase;
  switch (phase.kind) {
    case 'ready':
      return !memory.setup || memory.continued ? { kind: 'chat' } : { kind: 'setupCheck' };
    case 'notConfigured':
      return { kind: 'firstRun' };
    case 'starting':
      return memory.shownGeneration === status.configGeneration
        ? { kind: 'chat' }
        : { kind: 'starting', step: phase.step };
    case 'stopped':
      return { kind: 'stopped' };
    case 'error':
      return { kind: 'error', problem: phase.problem };
  }
}
