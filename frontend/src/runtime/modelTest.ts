// What a model's test ("testModel") shows once it ended: the tool call and its
// time, a still-offered image model and its time, or why it didn't pass.

import type { Problem } from '../contract';
import type { SmokeResult } from './records';

export type TestState =
  { kind: 'idle' } | { kind: 'running' } | { kind: 'done'; result: SmokeResult } | { kind: 'failed'; error: unknown };

export type TestOutcome =
  | { kind: 'passed'; tool: string; seconds: number }
  /** An image model answers no tool call: its service still offers it. */
  | { kind: 'offered'; seconds: number }
  /** The test ran and the model fell short (`problem`), or the call itself was refused (`error`). */
  | { kind: 'failed'; problem: Problem | null; error: unknown };

export function testOutcome(state: TestState): TestOutcome | null {
  if (state.kind === 'failed') return { kind: 'failed', problem: null, error: state.error };
  if (state.kind !== 'done') return null;
  const { ok, toolCall, latencyMs, problem } = state.result;
  const seconds = latencyMs / 1000;
  if (!ok) return { kind: 'failed', problem, error: null };
  return toolCall ? { kind: 'passed', tool: toolCall, seconds } : { kind: 'offered', seconds };
}
