// A stand-in for the runtime manager behind `runtime_call` and the native
// pickers, for `npm run dev` and tests. It keeps one status
// record, answers the methods the screens send, and publishes a status event
// after every change, as the manager does.

import type { ChatPermissions, Commands, RuntimeMethods } from '../boundary';
import type { NameOf } from '../calls';
import type { Problem } from '../contract';
import { EVENTS } from '../contract';
import { fakeAnswers, handlerOf, type Answers, type Emit } from '../contractAnswers';
import type {
  Diagnostics,
  DownloadStatus,
  Hardware,
  ModelChoice,
  ModelRow,
  RemoteModel,
  RuntimeSettings,
  RuntimeStatus,
  Settings,
  SlotsInfo,
  SmokeResult,
} from './records';
import { DEFAULT_RUNTIME } from './runtimeForm';

type Params = Record<string, unknown>;

export interface FakeRuntimeOptions {
  /** The status to start from; `defaultStatus()` when absent. */
  status?: RuntimeStatus;
  /** The "catalog" answer; `defaultCatalog()` when absent. */
  catalog?: ModelRow[];
  /** Methods that fail with the given problem instead of answering. */
  refuse?: Partial<Record<NameOf<RuntimeMethods>, Problem>>;
  /** Answers that replace the fake's own, by method. */
  answers?: Answers<RuntimeMethods>;
}

/** Answers for `FakeRuntimeOptions.answers`, each held to its method's reply. */
export const runtimeAnswers = fakeAnswers<RuntimeMethods>();

export function defaultSettings(change: Partial<Settings> = {}): Settings {
  return {
    source: { kind: 'local', model: 'qwen3-8b' },
    modelsDir: null,
    runtime: { ...DEFAULT_RUNTIME },
    sampling: null,
    customModels: [],
    toolApproval: 'ask',
    commandNetwork: 'ask',
    commandApproval: 'ask',
    workspaces: ['/home/you/Quorlin/workspace'],
    defaultWorkspace: null,
    chatDefaults: { changeFiles: true, useTools: true },
    models: [],
    defaultModel: null,
    defaultImageModel: null,
    web: { provider: 'auto', browser: true },
    localName: null,
    codexPlugins: false,
    ...change,
  };
}

export const LOCAL_CHOICE: Readonly<ModelChoice> = Object.freeze({
  id: 'local',
  name: null,
  kind: 'local',
  provider: null,
  model: null,
  origin: null,
  slug: 'zqv-precise',
  vision: true,
  edits: false,
  contextWindow: 65536,
  state: 'ready',
});

export function defaultStatus(change: Partial<RuntimeStatus> = {}): RuntimeStatus {
  return {
    phase: { kind: 'ready' },
    settings: defaultSettings(),
    hasApiKey: false,
    apiKeyOrigin: null,
    active: {
      label: 'Qwen3 8B',
      vision: true,
      contextWindow: 65536,
      slots: 2,
      device: null,
      verdict: { kind: 'cpuOnly', ramMib: 7000 },
      placement: null,
      warnings: [],
    },
    download: null,
    modelsDir: '/home/you/.quorlin/models',
    workspace: '/home/you/Quorlin/workspace',
    models: [{ ...LOCAL_CHOICE }],
    defaultModel: 'local',
    imageModels: [],
    defaultImageModel: null,
    configGeneration: 1,
    toolsGeneration: 1,
    sandbox: 'ready',
    webRender: true,
    webKey: false,
    ...change,
  };
}

export function catalogRow(change: Partial<ModelRow> = {}): ModelRow {
  return {
    id: 'qwen3-8b',
    displayName: 'Qwen3 8B',
    quant: 'Q4_K_M',
    arch: 'qwen3',
    license: 'Apache-2.0',
    licenseUrl: 'https://example.org/license',
    source: {
      repo: 'qwen/qwen3-8b-gguf',
      revision: 'main',
      file: 'qwen3-8b.gguf',
      size: 5_000_000_000,
      sha256: 'a'.repeat(64),
    },
    vision: {
      repo: 'qwen/qwen3-8b-gguf',
      revision: 'main',
      file: 'mmproj.gguf',
      size: 600_000_000,
      sha256: 'b'.repeat(64),
    },
    serverAlias: 'qwen3-8b',
    placement: 'layers',
    memory: { weightsMib: 4800, denseMib: 4800, computeMib: 600, kvBytesPerToken: 73728, stateMibPerSlot: 0 },
    maxContext: 65536,
    contextPool: [{ minVramMib: 0, tokens: 32768 }],
    invariants: { topK: 20, minP: 0, repeatPenalty: 1, frequencyPenalty: 0 },
    sampling: {
      precise: { temperature: 0.6, topP: 0.95, presencePenalty: 0 },
      prose: { temperature: 0.8, topP: 0.95, presencePenalty: 1.5 },
    },
    reasoningBudget: { vram: -1, spill: 2048, cpu: 1024 },
    tuned: true,
    custom: null,
    path: null,
    installed: true,
    visionInstalled: true,
    bundled: false,
    resumableBytes: 0,
    fit: slotsInfo(),
    contextKnown: true,
    ...change,
  };
}

export function slotsInfo(change: Partial<SlotsInfo> = {}): SlotsInfo {
  return {
    verdict: { kind: 'cpuOnly', ramMib: 7000 },
    device: null,
    weightsMib: 4800,
    contextMib: 1600,
    computeMib: 600,
    slots: 2,
    ctxPerSlot: 32768,
    defaultCtxPerSlot: 32768,
    ...change,
  };
}

export function diagnosticsReport(change: Partial<Diagnostics> = {}): Diagnostics {
  return {
    hardware: structuredClone(HARDWARE),
    runtimeVersion: 'b11073 (abc1234)',
    active: defaultStatus().active,
    argv: ['llama-server', '-m', '/home/you/.quorlin/models/qwen3-8b.gguf', '--port', '41000'],
    props: { build_info: 'b11073-abc1234' },
    logTail: ['main: server is listening on http://127.0.0.1:41000'],
    nvidia: null,
    shimUrl: 'http://127.0.0.1:40000',
    shimStats: { requests: 3, rule10: { routed: 3, unrouted: 0 } },
    bench: null,
    benchError: null,
    paths: {
      data: '/home/you/.marrowby/app',
      codexHome: '/home/you/.marrowby',
      runtime: '/home/you/.marrowby/app/runtime',
      workspace: '/home/you/Quorlin/workspace',
      models: '/home/you/.quorlin/models',
    },
    ...change,
  };
}

const HARDWARE: Hardware = {
  devices: [],
  ramTotalMib: 16384,
  ramAvailableMib: 12000,
  physicalCores: 8,
  performanceCores: null,
  performanceCpuMask: null,
  os: 'linux',
  arch: 'x86_64',
};

const PROVIDERS = [
  {
    id: 'anthropic',
    name: 'Anthropic',
    baseUrl: 'https://api.anthropic.com/v1',
    keysUrl: 'https://console.anthropic.com/',
    images: false,
  },
  {
    id: 'openai',
    name: 'OpenAI',
    baseUrl: 'https://api.openai.com/v1',
    keysUrl: 'https://platform.openai.com/api-keys',
    images: true,
  },
];

const ONE_PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const problem = (code: string, detail?: string): Problem =>
  detail ? { code, params: {}, detail } : { code, params: {} };
const text = (params: Params, name: string): string => {
  const value = params[name];
  if (typeof value !== 'string') throw problem('badRequest', `missing parameter '${name}'`);
  return value;
};

export function createFakeRuntime(emit: Emit, options: FakeRuntimeOptions = {}): Answers<Commands> {
  let status: RuntimeStatus = structuredClone(options.status ?? defaultStatus());
  let catalog: ModelRow[] = structuredClone(options.catalog ?? [catalogRow()]);
  let chatModels: Record<string, string> = {};
  let chatImageModels: Record<string, string> = {};
  let chatPermissions: Record<string, ChatPermissions> = {};
  let instructions = '';
  let nextId = 1;

  const publish = () => emit(EVENTS.runtime, { type: 'status', ...structuredClone(status) });
  const change = (next: Partial<RuntimeStatus>) => {
    status = { ...status, ...next };
    publish();
    return null;
  };
  const settle = (next: Partial<Settings>) => change({ settings: { ...status.settings, ...next } });
  // The local model's choice follows its server, as the runtime's does.
  const localState = (state: string) => status.models.map((m) => (m.kind === 'local' ? { ...m, state } : m));

  const remoteChoices = (purpose: 'chat' | 'image'): ModelChoice[] =>
    status.settings.models
      .filter((m) => m.purpose === purpose)
      .map((m) => ({
        id: m.id,
        name: m.name,
        kind: m.kind,
        provider: m.provider,
        model: m.model,
        origin: new URL(m.baseUrl).origin,
        slug: `zqv-m-${m.id}`,
        vision: m.vision,
        edits: m.edits,
        contextWindow: m.contextWindow,
        state: 'ready',
      }));
  const setRemoteModels = (models: RemoteModel[]) => {
    const settings = { ...status.settings, models };
    status = { ...status, settings };
    change({
      models: [status.models[0] ?? { ...LOCAL_CHOICE }, ...remoteChoices('chat')],
      imageModels: remoteChoices('image'),
    });
  };

  const download = (next: DownloadStatus) => {
    status = { ...status, download: next };
    emit(EVENTS.runtime, { type: 'download', ...structuredClone(next) });
  };

  const methods: Answers<RuntimeMethods> = runtimeAnswers({
    status: () => structuredClone(status),
    catalog: () => structuredClone(catalog),
    assess: () => slotsInfo(),
    hardware: () => structuredClone(HARDWARE),
    graphicsCardHelp: () => null,
    components: () => [],
    providers: () => structuredClone(PROVIDERS),
    offeredModels: () => [{ id: 'gpt-5', name: 'GPT-5', contextWindow: 400000, vision: true, tools: true, edits: false }],
    smoke: (): SmokeResult => ({ ok: true, toolCall: 'get_time', arguments: '{}', latencyMs: 1200, problem: null }),
    testModel: (params): SmokeResult => {
      const id = text(params, 'id');
      if (id !== 'local' && !status.settings.models.some((m) => m.id === id))
        throw { code: 'modelUnknown', params: { model: id } };
      return { ok: true, toolCall: 'mcp__zqv_smoke.ping', arguments: '{}', latencyMs: 800, problem: null };
    },
    diagnostics: () => diagnosticsReport({ active: status.active }),
    addHubModel: (params) => {
      const repo = text(params, 'repo').trim();
      if (!/^[A-Za-z0-9][\w.-]*\/[\w.-]+$/.test(repo)) throw { code: 'hubBadRepo', params: { repo } };
      const id = `hub:${repo}/model.gguf`;
      catalog = [...catalog, catalogRow({ id, displayName: 'model', custom: 'hub', installed: false, fit: null })];
      settle({
        customModels: [
          ...status.settings.customModels,
          {
            id,
            displayName: 'model',
            source: { kind: 'hub', file: { ...catalogRow().source, repo, file: 'model.gguf' } },
            architecture: null,
            contextLength: null,
          },
        ],
      });
      return id;
    },
    setModelsDir: (params) => settle({ modelsDir: typeof params.path === 'string' ? params.path : null }),
    removeComponent: () => null,
    start: () => change({ phase: { kind: 'ready' }, models: localState('ready') }),
    stop: () => change({ phase: { kind: 'stopped' }, models: localState('stopped') }),
    refit: () => change({ phase: { kind: 'starting', step: 'fitting' } }),
    benchmark: () => null,
    download: (params) => {
      const modelId = text(params, 'modelId');
      if (status.download?.state === 'running') throw problem('downloadInProgress');
      const row = catalog.find((r) => r.id === modelId);
      const component = params.component === 'vision' ? 'vision' : 'model';
      const file = component === 'vision' ? row?.vision : row?.source;
      download({
        modelId,
        component,
        file: file?.file ?? modelId,
        state: 'running',
        progress: { done: 0, total: file?.size ?? 0, phase: 'downloading', rate: 0 },
        error: null,
      });
      return null;
    },
    installComponent: (params) => {
      download({
        modelId: text(params, 'id'),
        component: 'backend',
        file: 'backend.zip',
        state: 'running',
        progress: { done: 0, total: 1, phase: 'downloading', rate: 0 },
        error: null,
      });
      return null;
    },
    cancelDownload: (params) => {
      const running = status.download;
      if (running?.state === 'running') download({ ...running, state: 'cancelled' });
      if (params.discard === true && typeof params.modelId === 'string') {
        catalog = catalog.map((r) => (r.id === params.modelId ? { ...r, resumableBytes: 0 } : r));
      }
      publish();
      return null;
    },
    deleteModel: (params) => {
      const id = text(params, 'modelId');
      catalog = catalog.map((r) => (r.id === id ? { ...r, installed: false, visionInstalled: false } : r));
      publish();
      return null;
    },
    removeModel: (params) => {
      const id = text(params, 'modelId');
      catalog = catalog.filter((r) => r.id !== id);
      return settle({ customModels: status.settings.customModels.filter((m) => m.id !== id) });
    },
    setSource: (params) => {
      // The fake keeps what it was given: the app would fill in the defaults.
      const source = params.source as Settings['source'];
      const key = params.apiKey;
      const external = source.kind === 'external';
      const origin = external ? new URL(source.baseUrl).origin : null;
      status = {
        ...status,
        hasApiKey:
          external &&
          (typeof key === 'string' && key !== '' ? true : key === undefined && status.apiKeyOrigin === origin),
        apiKeyOrigin: typeof key === 'string' && key !== '' ? origin : key === undefined ? status.apiKeyOrigin : null,
        phase: source.kind === 'none' ? { kind: 'notConfigured' } : { kind: 'starting', step: 'loading' },
        configGeneration: status.configGeneration + 1,
      };
      return settle({ source });
    },
    setRuntime: (params) => settle({ runtime: params.runtime as RuntimeSettings }),
    setSampling: (params) => settle({ sampling: params.sampling ?? null }),
    addModel: (params) => {
      const model = params.model;
      const provider = PROVIDERS.find((p) => p.id === model.provider);
      const id = `fake${String(nextId++).padStart(4, '0')}`;
      setRemoteModels([
        ...status.settings.models,
        {
          id,
          name: model.name,
          kind: model.kind,
          provider: model.provider ?? null,
          baseUrl: provider?.baseUrl ?? model.baseUrl ?? '',
          model: model.model ?? '',
          contextWindow: model.contextWindow ?? 128000,
          vision: model.vision ?? false,
          purpose: model.purpose ?? 'chat',
          edits: model.edits ?? false,
        },
      ]);
      return { id };
    },
    renameModel: (params) => {
      const id = text(params, 'id');
      const name = typeof params.name === 'string' ? params.name : '';
      setRemoteModels(status.settings.models.map((m) => (m.id === id ? { ...m, name } : m)));
      return null;
    },
    removeAddedModel: (params) => {
      const id = text(params, 'id');
      setRemoteModels(status.settings.models.filter((m) => m.id !== id));
      return null;
    },
    setDefaultModel: (params) => {
      const id = text(params, 'id');
      status = { ...status, defaultModel: id };
      return settle({ defaultModel: id });
    },
    setDefaultWorkspace: (params) => settle({ defaultWorkspace: typeof params.path === 'string' ? params.path : null }),
    setChatDefaults: (params) => settle({ chatDefaults: params.chatDefaults as Settings['chatDefaults'] }),
    setWebSettings: (params) => settle({ web: { provider: params.provider, browser: params.browser === true } }),
    setWebKey: (params) => {
      const key = text(params, 'key').trim();
      if (key === '' || /\s/.test(key) || key.length > 256) throw problem('badRequest', "that isn't a Tavily key");
      return change({ webKey: true });
    },
    removeWebKey: () => change({ webKey: false }),
    setToolApproval: (params) => settle({ toolApproval: params.toolApproval }),
    setCommandNetwork: (params) => settle({ commandNetwork: params.commandNetwork }),
    setCommandApproval: (params) => settle({ commandApproval: params.commandApproval }),
    chatModels: () => ({ ...chatModels }),
    saveAttachment: (params) => ({
      path: `/home/you/.quorlin/workspace/attachments/1700000000-00000001/${text(params, 'name')}`,
    }),
    setChatModel: (params) => {
      chatModels = { ...chatModels, [text(params, 'threadId')]: text(params, 'model') };
      return null;
    },
    chatImageModels: () => ({ ...chatImageModels }),
    setChatImageModel: (params) => {
      chatImageModels = { ...chatImageModels, [text(params, 'threadId')]: text(params, 'model') };
      return null;
    },
    chatPermissions: () => ({ ...chatPermissions }),
    setChatPermissions: (params) => {
      const { [text(params, 'threadId')]: _replaced, ...others } = chatPermissions;
      chatPermissions = params.permissions ? { ...others, [text(params, 'threadId')]: params.permissions } : others;
      return null;
    },
    instructions: () => instructions,
    saveInstructions: (params) => {
      const next = text(params, 'text');
      if (new TextEncoder().encode(next).length > 65536) throw { code: 'textTooLong', params: { maxBytes: 65536 } };
      instructions = next;
      return null;
    },
    // The pages and pictures of a conversation's folder: one of each, anything else refused.
    htmlFile: (params) => {
      if (!text(params, 'path').endsWith('/report.html'))
        throw { code: 'htmlRefused', params: { path: params.path }, detail: 'missing' };
      return { html: '<h1>Report</h1><p>Made by the agent.</p>' };
    },
    pictureFile: (params) => {
      if (!text(params, 'path').endsWith('/chart.png'))
        throw { code: 'pictureRefused', params: { path: params.path }, detail: 'not a picture' };
      return { mime: 'image/png', source: 'folder', url: `data:image/png;base64,${ONE_PIXEL_PNG}` };
    },
    mediaLibrary: () => ({ items: [], more: false }),
    usage: () => ({
      since: '2026-01-01',
      today: '2026-01-01',
      days: [],
      models: {},
      imageModels: {},
      file: '/fake/usage.json',
    }),
    clearUsage: () => null,
    addons: () => ({ categories: [], items: [], catalog: { savedAt: null } }),
    connectAddons: () => null,
    installAddon: () => null,
    setAddonEnabled: () => null,
    removeAddon: () => null,
    prepareAddonSignIn: () => ({ changed: false }),
    mcpServers: () => [],
    saveMcpServer: () => null,
    removeMcpServer: () => null,
    saveSkill: () => null,
    deleteSkill: () => null,
  });

  return fakeAnswers<Commands>()({
    runtime_call: async ({ method, params }) => {
      const given = typeof params === 'object' && params !== null ? params : {};
      const refusal = options.refuse?.[method as NameOf<RuntimeMethods>];
      if (refusal) throw refusal;
      const answer = (options.answers && handlerOf(options.answers, method)) ?? handlerOf(methods, method);
      if (!answer) throw problem('badRequest', `unknown runtime method '${method}'`);
      return answer(given);
    },
    pick_workspace: () => {
      const folder = '/home/you/projects/site';
      if (!status.settings.workspaces.includes(folder)) settle({ workspaces: [...status.settings.workspaces, folder] });
      return folder;
    },
    pick_model_file: () => null,
    pick_models_dir: () => null,
    // The person chose where the copy goes.
    save_picture: () => '/home/you/Pictures/chart.png',
  });
}
