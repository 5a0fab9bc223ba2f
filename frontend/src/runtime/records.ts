// The runtime's records as `runtime_call` answers them and "runtime://event"
// carries them. Field names are the back end's; an absent optional value
// always arrives as null, never as a missing key.

import type { Problem } from '../contract';

// ---- settings ------------------------------------------------------------

export type Source =
  | { kind: 'none' }
  | { kind: 'local'; model: string }
  | { kind: 'external'; baseUrl: string; model: string; contextWindow: number; samplingPresets: boolean };

export type KvPrecision = 'q8_0' | 'f16';

export interface RuntimeSettings {
  slots: number;
  ctxPerSlot: number | null;
  kv: KvPrecision;
  marginMib: number;
  device: string | null;
  threads: number | null;
  reasoningBudget: number | null;
  idleUnloadSecs: number;
  gdnWorkaround: boolean;
}

/** One sampling preset. A value the back end couldn't write as a number arrives as null. */
export interface Sampling {
  temperature: number | null;
  topP: number | null;
  presencePenalty: number | null;
}

export interface SamplingOverrides {
  precise: Sampling;
  prose: Sampling;
  topK: number;
  minP: number | null;
  repeatPenalty: number | null;
}

export interface FileSource {
  repo: string;
  revision: string;
  file: string;
  size: number;
  sha256: string;
}

export type CustomSource = { kind: 'file'; path: string; size: number } | { kind: 'hub'; file: FileSource };

export interface CustomModel {
  id: string;
  displayName: string;
  source: CustomSource;
  architecture: string | null;
  contextLength: number | null;
}

export type RemoteKind = 'service' | 'server';
export type Purpose = 'chat' | 'image';

export interface RemoteModel {
  id: string;
  name: string;
  kind: RemoteKind;
  provider: string | null;
  baseUrl: string;
  model: string;
  contextWindow: number;
  vision: boolean;
  purpose: Purpose;
  edits: boolean;
}

export interface ChatDefaults {
  changeFiles: boolean;
  useTools: boolean;
}

export type WebProvider = 'auto' | 'tavily';

export interface WebSettings {
  provider: WebProvider;
  browser: boolean;
}

export type ToolApproval = 'allow' | 'ask';
export type CommandNetwork = 'allow' | 'ask';
export type CommandApproval = 'ask' | 'never';

export interface Settings {
  source: Source;
  modelsDir: string | null;
  runtime: RuntimeSettings;
  sampling: SamplingOverrides | null;
  customModels: CustomModel[];
  toolApproval: ToolApproval;
  commandNetwork: CommandNetwork;
  commandApproval: CommandApproval;
  workspaces: string[];
  defaultWorkspace: string | null;
  chatDefaults: ChatDefaults;
  models: RemoteModel[];
  defaultModel: string | null;
  defaultImageModel: string | null;
  web: WebSettings;
  localName: string | null;
  codexPlugins: boolean;
}

/** An entry of "providers": a model service the runtime knows. */
export interface ModelService {
  id: string;
  name: string;
  baseUrl: string;
  keysUrl: string;
  images: boolean;
}

/** An entry of "offeredModels". */
export interface OfferedModel {
  id: string;
  name: string;
  contextWindow: number | null;
  vision: boolean;
  tools: boolean | null;
  edits: boolean;
}

// ---- fit and placement ---------------------------------------------------

export type FitVerdict =
  | { kind: 'fitsInVram'; gpuMib: number }
  | { kind: 'fitsWithSpill'; gpuMib: number; ramMib: number }
  | { kind: 'cpuOnly'; ramMib: number }
  | { kind: 'needsMoreRam'; needMib: number; haveMib: number }
  | { kind: 'wontFit'; needGpuMib: number; haveGpuMib: number };

export interface Placement {
  args: string[];
  gpuMib: number;
  spilledMib: number;
}

/** The fit fields a slot plan starts with. */
export interface FitFields {
  verdict: FitVerdict;
  device: string | null;
  weightsMib: number;
  contextMib: number;
  computeMib: number;
}

/** The answer of "assess": a model's slot plan under given settings. */
export interface SlotsInfo extends FitFields {
  slots: number;
  ctxPerSlot: number;
  defaultCtxPerSlot: number;
}

// ---- status --------------------------------------------------------------

export type Step = 'probing' | 'fitting' | 'loading' | 'connecting' | 'benchmarking';

export type ServerState =
  | { kind: 'notConfigured' }
  | { kind: 'stopped' }
  | { kind: 'starting'; step: Step }
  | { kind: 'ready' }
  | { kind: 'error'; problem: Problem };

export interface ModelFit {
  label: string;
  vision: boolean;
  contextWindow: number;
  slots: number;
  device: string | null;
  verdict: FitVerdict | null;
  placement: Placement | null;
  warnings: Problem[];
}

export interface ModelChoice {
  id: string;
  name: string | null;
  kind: 'local' | RemoteKind;
  provider: string | null;
  model: string | null;
  origin: string | null;
  slug: string;
  vision: boolean;
  edits: boolean;
  contextWindow: number | null;
  state: 'notSetUp' | 'stopped' | 'starting' | 'ready' | 'error';
}

export type DownloadComponent = 'model' | 'vision' | 'backend' | 'runtime';

export interface Progress {
  done: number;
  phase: 'downloading' | 'verifying' | 'done';
  total: number;
  /** Bytes per second; null when the back end couldn't write it as a number. */
  rate: number | null;
}

export interface DownloadStatus {
  modelId: string;
  component: DownloadComponent;
  file: string;
  state: 'running' | 'done' | 'cancelled' | 'failed';
  progress: Progress;
  error: Problem | null;
}

/** The result of "status" and the body of a status event. */
export interface RuntimeStatus {
  phase: ServerState;
  settings: Settings;
  hasApiKey: boolean;
  apiKeyOrigin: string | null;
  active: ModelFit | null;
  download: DownloadStatus | null;
  modelsDir: string;
  workspace: string;
  models: ModelChoice[];
  defaultModel: string;
  imageModels: ModelChoice[];
  defaultImageModel: string | null;
  configGeneration: number;
  toolsGeneration: number;
  sandbox: 'ready' | 'missing';
  webRender: boolean;
  webKey: boolean;
}

/** A conversation whose request the local model is reading: tokens read of those not in its cache. */
export interface PromptReading {
  conversation: string;
  done: number;
  total: number;
}

export type RuntimeEvent =
  | ({ type: 'status' } & RuntimeStatus)
  | ({ type: 'download' } & DownloadStatus)
  | { type: 'queue'; waiting: string[]; reading?: PromptReading[] }
  | { type: 'usage' };

// ---- model list, components, hardware ------------------------------------

export interface ModelMemory {
  weightsMib: number;
  denseMib: number;
  computeMib: number;
  kvBytesPerToken: number;
  stateMibPerSlot: number;
}

export interface Invariants {
  topK: number;
  minP: number | null;
  repeatPenalty: number | null;
  frequencyPenalty: number | null;
}

/** A model of the built-in catalogue (custom local models come in the same form). */
export interface ModelEntry {
  id: string;
  displayName: string;
  quant: string;
  arch: string;
  license: string;
  licenseUrl: string;
  source: FileSource;
  vision: FileSource | null;
  serverAlias: string;
  placement: 'experts' | 'layers';
  memory: ModelMemory;
  maxContext: number;
  contextPool: Array<{ minVramMib: number; tokens: number }>;
  invariants: Invariants;
  sampling: { precise: Sampling; prose: Sampling };
  reasoningBudget: { vram: number; spill: number; cpu: number };
  tuned: boolean;
}

/** An entry of "catalog". */
export interface ModelRow extends ModelEntry {
  custom: 'file' | 'hub' | null;
  path: string | null;
  installed: boolean;
  visionInstalled: boolean;
  bundled: boolean;
  resumableBytes: number;
  fit: SlotsInfo | null;
}

export interface ComponentFile {
  name: string;
  url: string;
  size: number;
  sha256: string;
}

/** An entry of "components". */
export interface ComponentRow {
  id: string;
  kind: 'backend' | 'runtime';
  backend: string;
  label: string;
  platform: string;
  minDriver?: number;
  entry?: string;
  provides?: { binDirs?: string[]; env?: Record<string, string> };
  files: ComponentFile[];
  installed: boolean;
  bundled: boolean;
}

export interface Device {
  id: string;
  backend: string;
  name: string;
  totalMib: number;
  freeMib: number;
  unified: boolean;
  runtime: string | null;
}

/** The answer of "hardware". */
export interface Hardware {
  devices: Device[];
  ramTotalMib: number;
  ramAvailableMib: number;
  physicalCores: number | null;
  performanceCores: number | null;
  performanceCpuMask: string | null;
  os: string;
  arch: string;
}

/** The answer of "graphicsCardHelp" (or null: nothing to advise). */
export type GpuOffer =
  | { kind: 'offer'; card: string; addOn: { id: string; label: string; size: number } }
  | { kind: 'driverTooOld'; card: string; have: string; need: number }
  | { kind: 'notWorking'; card: string };

/** The answer of "smoke". */
export interface SmokeResult {
  ok: boolean;
  toolCall: string | null;
  arguments: string | null;
  latencyMs: number;
  problem: Problem | null;
}

/** A finished speed test ("bench.json"): tokens per second of prompt processing and of generation. */
export interface BenchResult {
  /** Seconds since the epoch when it ran. */
  at: number;
  model: string;
  device: string | null;
  promptTokens: number;
  promptTps: number;
  genTokens: number;
  genTps: number;
}

/** The answer of "diagnostics": what the runtime knows of itself, for a bug report. */
export interface Diagnostics {
  hardware: Hardware | null;
  runtimeVersion: string | null;
  active: ModelFit | null;
  /** The local server's command line. */
  argv: string[];
  /** What the running server says of itself ("/props"), as it says it. */
  props: unknown;
  logTail: string[];
  /** Memory used and total of each NVIDIA card, in MiB. */
  nvidia: Array<[number, number]> | null;
  shimUrl: string;
  shimStats: unknown;
  bench: BenchResult | null;
  benchError: Problem | null;
  paths: { data: string; codexHome: string; runtime: string; workspace: string; models: string };
}
