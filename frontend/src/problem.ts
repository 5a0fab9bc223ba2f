// Turning the back end's error values into sentences for people.

import type { Problem } from './contract';
import { hasText, translate } from './i18n/translate';
import { formatBytes, formatMib } from './units';

export function isProblem(value: unknown): value is Problem {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

/** An Error that carries the problem record it was made from. */
export class ProblemError extends Error {
  readonly problem: Problem;

  constructor(problem: Problem) {
    super(problem.detail ? `${problem.code}: ${problem.detail}` : problem.code);
    this.name = 'ProblemError';
    this.problem = problem;
  }
}

/** A command's rejection as an Error when it is a problem; anything else as it came. */
export function fromRejection(rejection: unknown): unknown {
  return isProblem(rejection) ? new ProblemError(rejection) : rejection;
}

/** The message of any rejection or error, for places that show one line. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (isProblem(error)) return new ProblemError(error).message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Parameters ready for a catalog text: sizes formatted, other values as they are. */
function sentenceParams(params: Record<string, unknown> | undefined, lang: string): Record<string, string | number> {
  const out: Record<string, string | number> = {};
  for (const [name, value] of Object.entries(params ?? {})) {
    if (typeof value === 'number' && name.endsWith('Mib')) out[name] = formatMib(value, lang);
    else if (typeof value === 'number' && name.endsWith('Bytes')) out[name] = formatBytes(value, lang);
    else if (typeof value === 'number' && name.endsWith('Tokens')) out[name] = value.toLocaleString(lang);
    else if (typeof value === 'string' || typeof value === 'number') out[name] = value;
    else out[name] = value === null || value === undefined ? '' : JSON.stringify(value);
  }
  return out;
}

export function problemSentence(problem: Problem, lang: string): string {
  const key = `problem.${problem.code}`;
  if (!hasText(lang, key)) return translate(lang, 'problem.unknown', { code: problem.code });
  return translate(lang, key, sentenceParams(problem.params, lang));
}

/** Codes the user caused themselves: nothing to report. */
const SILENT_CODES = new Set(['declined', 'cancelled']);

export interface ErrorReport {
  sentence: string;
  detail?: string;
}

/** What to show for a failed call, or null when nothing should be shown. */
export function describeError(error: unknown, lang: string): ErrorReport | null {
  const problem = error instanceof ProblemError ? error.problem : isProblem(error) ? error : null;
  if (!problem) return { sentence: errorMessage(error) };
  if (SILENT_CODES.has(problem.code)) return null;
  const sentence = problemSentence(problem, lang);
  return problem.detail ? { sentence, detail: problem.detail } : { sentence };
}
