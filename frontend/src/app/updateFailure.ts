// The updater's failures in the page's words: each comes as a problem, whose
// code names its cause, and the headline says what that cause means for the
// step it stopped.

import type { Problem } from '../contract';
import { errorMessage, isProblem, ProblemError } from '../problem';

/** The steps whose failures the Updates section tells apart. */
export type UpdateStep = 'check' | 'download' | 'install';

interface Headlines {
  /** By the problem's code. */
  causes: Readonly<Record<string, string>>;
  /** For a cause the step doesn't name. */
  other: string;
}

/** A look at the feed that failed: the install asks it again after a restart. */
const UNCONFIRMED = 'update.installUnconfirmed';

const HEADLINES: Readonly<Record<UpdateStep, Headlines>> = {
  check: {
    causes: {
      endpointUnreachable: 'update.checkFailed',
      endpointAnsweredError: 'update.checkAnswered',
      updateFeedUnreadable: 'update.feedUnreadable',
      updateFeedInsecure: 'update.feedInsecure',
    },
    other: 'update.checkFailedOther',
  },
  download: {
    causes: {
      network: 'update.failed',
      updateSignatureRefused: 'update.signatureRefused',
      diskFull: 'update.diskFull',
      checksumMismatch: 'update.damaged',
      io: 'update.notSaved',
      updateDownloadInsecure: 'update.downloadInsecure',
    },
    other: 'update.downloadFailed',
  },
  install: {
    causes: {
      updateSignatureRefused: 'update.signatureRefused',
      updateFolderNotWritable: 'update.folderNotWritable',
      checksumMismatch: 'update.packageDamaged',
      updatePackageUnreadable: 'update.packageDamaged',
      updateWithdrawn: 'update.withdrawn',
      updateSuperseded: 'update.superseded',
      endpointUnreachable: UNCONFIRMED,
      endpointAnsweredError: UNCONFIRMED,
      updateFeedUnreadable: UNCONFIRMED,
      updateFeedInsecure: UNCONFIRMED,
      updateNotConfigured: UNCONFIRMED,
    },
    other: 'update.installFailed',
  },
};

/** The catalog key of the headline for a failure of `step`. */
export function failureHeadline(step: UpdateStep, problem: Problem): string {
  const { causes, other } = HEADLINES[step];
  return Object.hasOwn(causes, problem.code) ? causes[problem.code] : other;
}

const FALLBACK_CODES = { check: 'updateCheckFailed', install: 'updateInstallFailed' } as const;

/**
 * A refused check or install as a problem: the app refuses with one; any
 * other rejection (no app to answer) is said as the step's own failure,
 * its words as the detail.
 */
export function refusalProblem(step: keyof typeof FALLBACK_CODES, rejection: unknown): Problem {
  if (rejection instanceof ProblemError) return rejection.problem;
  if (isProblem(rejection)) return rejection;
  return { code: FALLBACK_CODES[step], detail: errorMessage(rejection) };
}

/** Whether two problems say the same: a refused check is usually the status's last error too. */
export const sameProblem = (a: Problem | null, b: Problem | null) => JSON.stringify(a) === JSON.stringify(b);
