// What a model's test ("testModel") shows once it ended: the tool call and its
// time, a still-offered image model and its time, or why it didn't pass.

import { knownTurnFailure } from './turnFailure';
import type { Problem } from '../contract';
import { describeError, isProblem } from '../problem';
import type { SmokeResult } from './records';

/** A test that took less than this many seconds says it took under a second ("0 s" reads as nothing at all). */
export const QUICK_SECONDS = 1;

/**
 * Why a test fell short, as a sentence and the technical detail: a refusal
 * whose words the model's server wrote (in English, whatever the page's
 * language) reads as the chat says the same failure of a turn, when the page
 * knows it; any other problem as its own sentence.
 */
export function smokeShortfall(
  problem: unknown,
  lang: string,
): { sentence: string; detail?: string; inPageWords: boolean } {
  if (isProblem(problem) && problem.code === 'smokeHttp' && problem.detail) {
    const known = knownTurnFailure(problem.detail, null, lang);
    if (known) return { sentence: known.sentence, detail: problem.detail, inPageWords: true };
  }
  const report = describeError(problem, lang);
  return { sentence: report?.sentence ?? '', detail: report?.detail, inPageWords: false };
}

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
