// The back end embeds these same catalog files, so a key missing in one
// language, a broken text or an unexpected placeholder is a bug on both sides.

import IntlMessageFormat from 'intl-messageformat';
import { describe, expect, it, vi } from 'vitest';
import { CATALOGS, LANGUAGE_TAGS, lookupText, type Catalog } from './catalogs';

function leaves(catalog: Catalog, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [name, value] of Object.entries(catalog)) {
    const key = prefix + name;
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      for (const [k, v] of leaves(value, `${key}.`)) out.set(k, v);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

const PLACEHOLDER = /\{\s*([A-Za-z0-9_]+)\s*[,}]/g;
const placeholders = (text: string) => new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]));

const english = leaves(CATALOGS.en);
const others = LANGUAGE_TAGS.filter((tag) => tag !== 'en');

/** Groups whose texts the back end fills itself, by plain "{name}" replacement. */
const BACK_END_GROUPS = ['tray.', 'confirm.', 'gateway.', 'chat.tools.', 'schedule.native.', 'update.native.', 'picker.'];

const BACK_END_KEYS = [
  ...['open', 'quickAsk', 'schedule', 'pause', 'quit', 'unread', 'downloading', 'verifying', 'next'].map(
    (k) => `tray.${k}`,
  ),
  ...['modelFile', 'skill', 'workspace', 'modelsDir', 'saveImage'].map((k) => `picker.${k}`),
  'tray.when.today',
  'tray.when.tomorrow',
  'tray.when.other',
  'confirm.cancel',
  'confirm.modelsDir.bodyReadOnly',
  ...[
    'endpoint',
    'delete',
    'modelsDir',
    'mcpServer',
    'deleteSkill',
    'pairing',
    'channel',
    'resumeDesktop',
    'shareThread',
    'plugin',
    'marketplace',
  ].flatMap((family) => ['title', 'body', 'ok'].map((part) => `confirm.${family}.${part}`)),
  ...[
    'titleUse',
    'titleAdd',
    'titleUpdate',
    'update',
    'reaches',
    'skills',
    'skillsUpdate',
    'runs',
    'runsNowhere',
    'downloads',
    'thisComputer',
    'list',
    'offline',
    'ask',
    'join',
    'okAllow',
    'okAdd',
    'okDownload',
    'okUpdate',
  ].map((k) => `confirm.item.${k}`),
  ...[
    'private',
    'pair.confirm',
    'pair.badCode',
    'pair.done',
    'pair.refused',
    'help',
    'new',
    'stop.stopping',
    'stop.nothing',
    'status.none',
    'status.idle',
    'status.running',
    'queued',
    'onComputer',
    'unreachable',
    'meanwhile',
    'keptOnComputer',
    'expired',
    'continued',
    'continuedUntitled',
    'resume.prompt',
    'resume.none',
    'resume.done',
    'turn.stopped',
    'turn.failed',
    'turn.empty',
    'turn.restarted',
    'step.search',
    'step.page',
    'step.tool',
    'step.edit',
    'step.command',
    'ask.command',
    'ask.fileChange',
    'ask.web',
    'ask.tool',
    ...['documents', 'mail', 'media', 'schedule', 'skills', 'web'].map((server) => `part.${server}`),
    'ask.reason',
    'choice.accept',
    'choice.decline',
    'outcome.accept',
    'outcome.decline',
    'outcome.answered',
    'outcome.elsewhere',
    'outcome.timeout',
    'notice.noVision',
    'notice.tooManyImages',
    'notice.threadFull',
    'notice.imageRefused',
    'notice.noAudio',
    'notice.fileTooLarge',
    'notice.notSaved',
    'notice.unsupported',
    'command.new',
    'command.resume',
    'command.stop',
    'command.status',
    'command.help',
  ].map((k) => `gateway.${k}`),
  ...['remind', 'remindNamed', 'remindEmpty', 'runDone', 'done', 'needsYou', 'failed', 'missed'].map(
    (k) => `schedule.native.${k}`,
  ),
  'update.native.title',
  'update.native.body',
];

/** Every code a problem record can carry, with the parameters its text may use. */
const PROBLEM_CODES: Record<string, string[]> = {
  internal: [],
  badRequest: [],
  modelUnknown: ['model'],
  modelNotDownloaded: ['name'],
  needsMoreRam: ['needMib', 'haveMib'],
  wontFit: ['needMib', 'haveMib'],
  notEnoughFreeRam: ['needMib', 'freeMib'],
  deviceUnavailable: ['device', 'found'],
  runtimeMissing: ['path', 'program', 'folder', 'build'],
  runtimeTooOld: ['program', 'argument', 'build'],
  serverExited: [],
  serverTimeout: ['seconds'],
  serverCrashed: [],
  placementFailed: [],
  propsUnreadable: [],
  samplingDrift: ['param', 'actual', 'expected'],
  providerScrubbed: ['name'],
  keychain: [],
  downloadInProgress: [],
  componentInstalling: ['name'],
  noVision: ['model'],
  sysmemFallback: ['usedMib', 'totalMib'],
  notGguf: [],
  modelFileUnreadable: [],
  modelNameInvalid: [],
  benchFailed: [],
  benchNeedsModel: [],
  benchBusy: [],
  endpointBadUrl: ['url'],
  endpointUnreachable: ['url'],
  endpointKeyRejected: ['url', 'status'],
  endpointNoModels: ['url', 'status'],
  endpointAnsweredError: ['url', 'status'],
  smokeFailed: [],
  smokeHttp: ['status'],
  smokeUnreachable: ['address'],
  smokeNoToolCall: [],
  localModelNotSetUp: [],
  smokeWrongTool: ['tool'],
  noImageModels: [],
  imageModelGone: ['name'],
  diskFull: ['needBytes', 'freeBytes'],
  checksumMismatch: [],
  noRangeSupport: [],
  network: [],
  io: [],
  cancelled: [],
  hubBadRepo: ['repo'],
  hubNotFound: ['repo'],
  hubGated: ['repo'],
  hubNoMatch: ['repo', 'pattern'],
  hubNoGguf: ['repo'],
  hubAmbiguous: ['count', 'files'],
  hubSplitUnsupported: ['file'],
  hubNoChecksum: ['file'],
  hubUnreachable: [],
  hubFailed: ['status'],
  hubBadFileName: ['repo', 'file'],
  hubTooLarge: ['repo', 'maxMib'],
  declined: [],
  confirmUnavailable: [],
  textTooLong: ['maxBytes'],
  skillBadName: [],
  skillUnknown: ['name'],
  skillNoDescription: [],
  skillNoSkillMd: [],
  skillExists: ['name'],
  skillTooLarge: ['maxMib', 'maxFiles'],
  mcpUnknown: ['name'],
  mcpBadName: [],
  mcpNoCommand: [],
  mcpBadUrl: ['url'],
  mcpBuiltin: ['name'],
  mcpFromMarketplace: ['name'],
  badToken: ['channel'],
  threadPrivate: ['channel'],
  notPaired: ['channel'],
  noChat: ['channel'],
  conversationUnknown: [],
  channelOffline: ['channel'],
  attachmentTooLarge: ['name', 'maxMib'],
  documentsOff: [],
  attachmentNotPdf: ['name'],
  attachmentNotImage: ['name'],
  addonUnknown: ['id'],
  addonsNoBackend: [],
  addonsUnreachable: [],
  addonsBadSignature: [],
  addonsRollback: [],
  addonsNeedsNewerApp: [],
  addonsBadCatalog: [],
  addonNeedsNewerApp: [],
  addonOtherComputer: [],
  addonSignInUnreachable: ['host'],
  addonSignInLocalAddress: ['host', 'address'],
  packDamaged: [],
  packRefused: [],
  packChanged: [],
  updateSignatureRefused: [],
  updateDownloadFailed: [],
  updateNotConfigured: [],
  updateFeedInsecure: ['url'],
  updateFeedUnreadable: [],
  updateCheckFailed: [],
  updateDownloadInsecure: [],
  updateNotReady: [],
  updateWithdrawn: [],
  updateSuperseded: ['version'],
  updatePackageUnreadable: [],
  updateFolderNotWritable: ['folder'],
  updateInstallFailed: [],
  skillsFull: ['max'],
  modelsDirUnusable: ['path', 'reason'],
  workspaceMissing: ['folder'],
  workspaceTooBroad: ['folder'],
  workspaceSystem: ['folder'],
  workspaceAppData: ['folder'],
  workspaceNotChosen: ['folder'],
  htmlRefused: [],
  pictureRefused: [],
  mediaRefused: ['path'],
  mediaSaveFailed: [],
  imagesOff: [],
  scheduleNoPrompt: [],
  scheduleBadTime: [],
  scheduleBadRepeat: [],
  schedulePast: [],
  scheduleTooMany: [],
  scheduleNotFound: [],
  scheduleRunning: [],
};

describe('locale catalogs', () => {
  it.each(others)('%s has exactly the English keys plus "_review"', (tag) => {
    const keys = [...leaves(CATALOGS[tag]).keys()].sort();
    expect(keys).toEqual([...english.keys(), '_review'].sort());
  });

  it('English carries no review note', () => {
    expect(english.has('_review')).toBe(false);
  });

  it.each(LANGUAGE_TAGS)('%s holds only strings, each a valid message', (tag) => {
    const bad: string[] = [];
    for (const [key, text] of leaves(CATALOGS[tag])) {
      if (typeof text !== 'string') {
        bad.push(`${key}: not a string`);
        continue;
      }
      try {
        new IntlMessageFormat(text, tag, undefined, { ignoreTag: true });
      } catch (error) {
        bad.push(`${key}: ${String(error)}`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('writes every apostrophe in English one way, as a typographic one', () => {
    const straight = [...english].filter(([, text]) => /\p{L}'\p{L}/u.test(String(text))).map(([key]) => key);
    expect(straight).toEqual([]);
  });

  it.each(LANGUAGE_TAGS)('%s uses only plain {name} placeholders in the texts the back end fills', (tag) => {
    const bad = [...leaves(CATALOGS[tag])]
      .filter(([key]) => BACK_END_GROUPS.some((group) => key.startsWith(group)))
      .filter(([, text]) => /[{}]/.test(String(text).replace(/\{[A-Za-z0-9_]+\}/g, '')))
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  it.each(others)('%s uses no placeholder that the English text lacks', (tag) => {
    const bad = [...leaves(CATALOGS[tag])]
      .filter(([key]) => key !== '_review')
      .filter(([key, text]) => {
        const known = placeholders(String(english.get(key)));
        return [...placeholders(String(text))].some((name) => !known.has(name));
      })
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  it('has every text the back end looks up', () => {
    for (const tag of LANGUAGE_TAGS) {
      const missing = BACK_END_KEYS.filter((key) => lookupText(CATALOGS[tag], key) === undefined);
      expect(missing, tag).toEqual([]);
    }
  });

  it("has a text for every problem code, using only that code's parameters", () => {
    for (const [code, params] of Object.entries(PROBLEM_CODES)) {
      const text = lookupText(CATALOGS.en, `problem.${code}`);
      expect(text, code).toBeTypeOf('string');
      const unexpected = [...placeholders(text ?? '')].filter((name) => !params.includes(name));
      expect(unexpected, code).toEqual([]);
    }
    expect(lookupText(CATALOGS.en, 'problem.unknown')).toBe('Something went wrong ({code}).');
    expect(lookupText(CATALOGS.en, 'problem.details')).toBe('Technical details');
  });

  it('holds only English until another language is loaded, then that language too', async () => {
    vi.resetModules();
    const fresh = await import('./catalogs');
    expect(fresh.isCatalogLoaded('ko')).toBe(false);
    expect(fresh.CATALOGS.ko).toBeUndefined();
    expect(fresh.lookupText(fresh.CATALOGS.en, 'app.nav.chat')).toBe('Chat');
    await Promise.all([fresh.loadCatalog('ko'), fresh.loadCatalog('ko')]);
    expect(fresh.isCatalogLoaded('ko')).toBe(true);
    expect(fresh.CATALOGS.ko).toEqual(CATALOGS.ko);
  });
});
