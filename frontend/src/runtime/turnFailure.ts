// What the page says when the agent reports a failure. The agent's message
// names the request that failed, and that request went to the app's own
// model server on this computer: its address means nothing to the person,
// and its words ("no model is configured") only hint at the cause, which the
// runtime's status knows. The message as it came stays in the agent's and
// the shim's logs.

import type { Problem } from '../contract';
import { problemSentence } from '../problem';
import { translate } from '../i18n/translate';
import { AGENT_CONTEXT_TOKENS } from './agentContext';

/** What the runtime says of a model: whether it can answer now, and what a failure of its server is read against. */
export interface ModelCondition {
  /** Whether it can answer now: "ready", else the local server's state ("starting", "stopped", "error", "notSetUp"). */
  state: string;
  /** Why the local server couldn't start, while it couldn't. */
  problem?: Problem | null;
  /** The model's context in tokens, when the runtime knows it. */
  contextWindow?: number | null;
  /** The address of the model's server, for a model the person added. */
  origin?: string | null;
}

/**
 * The address of the request, on this computer, that the agent writes after
 * "url:". Only that one: an address the message itself names (a model server
 * of the person's own, which may well be on this computer too) stays.
 */
const OWN_ADDRESS = /(?:,\s*)?url:\s*https?:\/\/(?:127\.0\.0\.1|localhost|\[::1\])(?::\d+)?\S*/gi;

// The model server's answers when no model could take the request.
const NO_MODEL = /\bno model is configured\b/i;
const MODEL_GONE = /\bno model named \S+ is configured\b/i;
// The app's own relay couldn't send the request to the model's server (the
// agent reports the relay's 502 with the reason after these words).
const SERVER_UNREACHABLE = /\bupstream request failed:/i;
// The agent's own words when a request of its didn't fit the model's context,
// and llama-server's.
const CONTEXT_FULL = /\bran out of room in the model's context window\b|\bexceeds the available context size\b/i;
// llama-server's words, in English whatever the page's language, for a reply
// it couldn't read back as its chat template's format (a tool call mostly).
const UNREADABLE_REPLY =
  /\bdoes not match the expected [\w-]+ format\b|\bfailed to parse (?:the tool call|input at pos)\b/i;
// The app's model relay, when a piece of the server's reply couldn't be read.
const DAMAGED_REPLY = /\breply came back damaged\b/i;
// llama-server while it loads the model.
const STILL_LOADING = /\bLoading model\b/;

/** Whether the agent's message says the model's server couldn't be reached. */
export const serverUnreachable = (message: string | null): boolean =>
  message !== null && SERVER_UNREACHABLE.test(message);

/** The agent's message without the addresses of the app's own servers. */
export function withoutOwnAddresses(message: string): string {
  return message.replace(OWN_ADDRESS, '').trim();
}

/** Why the model of the conversation can't answer, as the status bar says it; null when it can. */
function modelCondition(model: ModelCondition | null, lang: string): string | null {
  if (!model) return null;
  if (model.problem) return `${translate(lang, 'runtime.errorTitle')}: ${problemSentence(model.problem, lang)}`;
  switch (model.state) {
    case 'error':
      return translate(lang, 'runtime.errorTitle');
    case 'stopped':
      return translate(lang, 'runtime.stoppedTitle');
    case 'starting':
      return translate(lang, 'runtime.startingTitle');
    case 'notSetUp':
      return translate(lang, 'status.notConfigured');
    default:
      return null;
  }
}

/** What a failed turn shows: a sentence, and the message as it came when the sentence is the page's own. */
export interface TurnFailure {
  sentence: string;
  /** The agent's message without this computer's addresses, for the technical details. */
  detail?: string;
  /** The model on this computer is stopped, or couldn't start: the note offers to start it ("runtime.start" or "runtime.retry"). */
  start?: 'runtime.start' | 'runtime.retry';
  /** The model that wasn't running is ready now: the note offers to send the question again. */
  sendAgain?: true;
}

/**
 * A failure the page knows, in its own words: for a request no model could
 * take, the cause the runtime knows (the model's problem or state, or that
 * it is ready now); for a
 * server that couldn't be reached, its address; for the rest it recognises,
 * a sentence in the page's language with the message under the details.
 * Null for a message it doesn't know.
 */
export function knownTurnFailure(message: string | null, model: ModelCondition | null, lang: string): TurnFailure | null {
  const shown = message ? withoutOwnAddresses(message) : '';
  const known = (sentence: string): TurnFailure => (shown ? { sentence, detail: shown } : { sentence });
  if (message && MODEL_GONE.test(message)) return { sentence: translate(lang, 'chat.failure.modelGone') };
  if (serverUnreachable(message) && model?.origin)
    return known(translate(lang, 'chat.failure.serverUnreachable', { address: model.origin }));
  if (message && CONTEXT_FULL.test(message)) {
    const need = AGENT_CONTEXT_TOKENS.toLocaleString(lang);
    return known(
      model?.contextWindow
        ? translate(lang, 'chat.failure.contextTooSmall', { size: model.contextWindow.toLocaleString(lang), need })
        : translate(lang, 'chat.failure.contextFull', { need }),
    );
  }
  if (message && NO_MODEL.test(message)) {
    // Started since (from the note, most often): the question can go again.
    if (model?.state === 'ready' && !model.problem)
      return { sentence: translate(lang, 'chat.failure.modelReady'), sendAgain: true };
    const sentence = modelCondition(model, lang) ?? translate(lang, 'chat.failure.noModel');
    if (model?.state === 'stopped') return { sentence, start: 'runtime.start' };
    if (model?.state === 'error') return { sentence, start: 'runtime.retry' };
    return { sentence };
  }
  if (message && UNREADABLE_REPLY.test(message)) return known(translate(lang, 'chat.failure.unreadableReply'));
  if (message && DAMAGED_REPLY.test(message)) return known(translate(lang, 'chat.failure.damagedReply'));
  if (message && STILL_LOADING.test(message)) return known(translate(lang, 'chat.failure.stillLoading'));
  return null;
}

/** What a failed turn shows: a known failure in the page's words, else the agent's message without this computer's addresses. */
export function describeTurnFailure(message: string | null, model: ModelCondition | null, lang: string): TurnFailure {
  const known = knownTurnFailure(message, model, lang);
  if (known) return known;
  const shown = message ? withoutOwnAddresses(message) : '';
  return {
    sentence: shown ? translate(lang, 'chat.note.failed', { message: shown }) : translate(lang, 'chat.note.failedPlain'),
  };
}

/** The sentence of a failed turn. */
export function turnFailureText(message: string | null, model: ModelCondition | null, lang: string): string {
  return describeTurnFailure(message, model, lang).sentence;
}
