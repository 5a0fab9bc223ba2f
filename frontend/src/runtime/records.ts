// The runtime's status and event records, as far as this page reads them.

import type { Problem } from '../contract';

export type Step = 'probing' | 'fitting' | 'loading' | 'connecting' | 'benchmarking';

export type ServerState =
  | { kind: 'notConfigured' }
  | { kind: 'stopped' }
  | { kind: 'starting'; step: Step }
  | { kind: 'ready' }
  | { kind: 'error'; problem: Problem };

export interface Progress {
  done: number;
  total: number;
  phase: 'downloading' | 'verifying' | 'done';
  rate?: number;
}

export interface DownloadStatus {
  modelId: string;
  component: 'model' | 'vision' | 'backend' | 'runtime';
  file: string;
  state: 'running' | 'done' | 'cancelled' | 'failed';
  progress: Progress;
  error: Problem | null;
}

export interface ModelFit {
  label: string;
  warnings: Problem[];
  [field: string]: unknown;
}

/** The result of "status" and the body of a status event; fields this page doesn't read stay untyped. */
export interface RuntimeStatus {
  phase: ServerState;
  active: ModelFit | null;
  download: DownloadStatus | null;
  configGeneration: number;
  [field: string]: unknown;
}

export type RuntimeEvent =
  | ({ type: 'status' } & RuntimeStatus)
  | ({ type: 'download' } & DownloadStatus)
  | { type: 'queue'; waiting: string[] }
  | { type: 'usage' };
