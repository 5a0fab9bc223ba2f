// The runtime's records as `runtime_call` answers and takes them and
// "runtime://event" carries them, as the app's contract gives them
// (boundary.ts), under the names the runtime's screens use; and the page's
// own names for their choices.

import type {
  DownloadStatus,
  ModelChoice,
  RemoteModel,
  RuntimeSettings,
  ServerState,
  Settings,
  WebSettings,
} from '../boundary';

export type {
  BenchResult,
  ChatDefaults,
  Component,
  ComponentFile,
  ComponentRow,
  CustomModel,
  CustomSource,
  Device,
  Diagnostics,
  DownloadStatus,
  FileSource,
  FitVerdict,
  GpuOffer,
  Hardware,
  Invariants,
  MemoryPlan as FitFields,
  ModelChoice,
  ModelEntry,
  ModelFit,
  ModelMemory,
  ModelRow,
  OfferedModel,
  Placement,
  Progress,
  PromptReadingStatus as PromptReading,
  ProviderEntry as ModelService,
  RemoteModel,
  RuntimeEvent,
  RuntimeSettings,
  RuntimeSettingsInput,
  RuntimeStatus,
  Sampling,
  SamplingInput,
  SamplingOverrides,
  SamplingOverridesInput,
  ServerState,
  Settings,
  SlotsInfo,
  SmokeResult,
  Source,
  SourceInput,
  WebSettings,
} from '../boundary';

export type KvPrecision = RuntimeSettings['kv'];
export type RemoteKind = RemoteModel['kind'];
export type Purpose = RemoteModel['purpose'];
export type WebProvider = WebSettings['provider'];
export type ToolApproval = Settings['toolApproval'];
export type CommandNetwork = Settings['commandNetwork'];
export type CommandApproval = Settings['commandApproval'];
export type Step = Extract<ServerState, { kind: 'starting' }>['step'];
export type DownloadComponent = DownloadStatus['component'];
/** The states a model's choice is drawn in. */
export type ModelState = ModelChoice['state'];
