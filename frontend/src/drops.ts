// Files dropped on the main window: the shell reports their paths, and the page
// reads each one it wants through `take_dropped_file`.

import type { DroppedPaths } from './boundary';
import { takeDroppedFile } from './commands';
import { DROP_REFUSALS, type DropRefusal } from './contract';
import { errorMessage } from './problem';

export interface DroppedFile {
  path: string;
  name: string;
  bytes: Uint8Array;
}

export interface DropFailure {
  path: string;
  name: string;
  /** A refusal code, or the text of a failure that has none. */
  reason: DropRefusal | string;
}

/** The paths of a drop report, each once. */
export function droppedPaths({ paths }: DroppedPaths): string[] {
  return [...new Set(paths.filter((p) => p !== ''))];
}

/** The last component of a path written with either separator. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.at(-1) ?? path;
}

export function isDropRefusal(reason: string): reason is DropRefusal {
  return (DROP_REFUSALS as readonly string[]).includes(reason);
}

/** Takes every dropped path once, in order; refusals come back as failures, not errors. */
export async function takeDroppedFiles(
  paths: readonly string[],
): Promise<{ files: DroppedFile[]; failures: DropFailure[] }> {
  const files: DroppedFile[] = [];
  const failures: DropFailure[] = [];
  const outcomes = await Promise.allSettled(paths.map((path) => takeDroppedFile(path)));
  outcomes.forEach((outcome, i) => {
    const path = paths[i];
    const name = fileName(path);
    if (outcome.status === 'fulfilled') files.push({ path, name, bytes: outcome.value });
    else failures.push({ path, name, reason: errorMessage(outcome.reason) });
  });
  return { files, failures };
}
