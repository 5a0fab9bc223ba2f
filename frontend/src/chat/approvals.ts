// Questions the app-server puts to its clients (approve a command, a file
// change, or answer a tool server's question), and the replies the page sends.
// The first client to answer wins; "serverRequest/resolved" tells everyone.

import { readMailCard, type MailCard } from './mailCards';
import { idKey, isObject, type JsonObject, type RpcId } from './protocol';

/** A field of a tool server's form. Only flat forms of simple values exist. */
export interface FormField {
  name: string;
  label: string;
  description: string | null;
  required: boolean;
  type: 'text' | 'number' | 'integer' | 'boolean' | 'choice' | 'choices';
  options: { value: string; label: string }[];
  initial: string | boolean | string[];
}

export type Choice = 'accept' | 'decline';

interface Answering {
  /** The answer sent, while no "serverRequest/resolved" has arrived. */
  sent: Choice | null;
  /** Why the reply couldn't be sent. */
  error: string | null;
}

export type Approval = Answering & {
  key: string;
  id: RpcId;
  threadId: string | null;
} & (
    | { kind: 'command'; itemId: string | null; command: string; cwd: string | null; reason: string | null }
    | { kind: 'fileChange'; itemId: string | null; reason: string | null; grantRoot: string | null }
    | {
        kind: 'elicitation';
        server: string;
        message: string;
        /** The page to visit, for a question answered on a web page. */
        url: string | null;
        fields: FormField[];
        /** The image tool's question before a private chat's description leaves the computer. */
        media: { service: string; model: string; withImages: boolean } | null;
        /** The web tool's question before a private chat's search words leave the computer. */
        web: { service: string } | null;
        /** The agent's own question before a tool of this server runs. */
        tool: { name: string } | null;
        /** The built-in mail server's consent or approval card. */
        mail: MailCard | null;
      }
  );

/** The built-in image and web servers' names in the agent's configuration. */
const MEDIA_SERVER = 'media';
const WEB_SERVER = 'web';

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function options(schema: JsonObject): { value: string; label: string }[] {
  const titled = Array.isArray(schema.oneOf)
    ? schema.oneOf
    : isObject(schema.items) && Array.isArray(schema.items.anyOf)
      ? schema.items.anyOf
      : null;
  if (titled) {
    return titled
      .filter(isObject)
      .map((o) => ({ value: String(o.const ?? ''), label: text(o.title) ?? String(o.const ?? '') }));
  }
  const values = Array.isArray(schema.enum)
    ? schema.enum
    : isObject(schema.items) && Array.isArray(schema.items.enum)
      ? schema.items.enum
      : [];
  const names = Array.isArray(schema.enumNames) ? schema.enumNames : [];
  return values.map((value, i) => ({ value: String(value), label: text(names[i]) ?? String(value) }));
}

/** The fields of a requested schema, in the order the server listed them. */
export function formFields(schema: unknown): FormField[] {
  if (!isObject(schema) || !isObject(schema.properties)) return [];
  const required = new Set(Array.isArray(schema.required) ? schema.required.filter((r) => typeof r === 'string') : []);
  return Object.entries(schema.properties)
    .filter((entry): entry is [string, JsonObject] => isObject(entry[1]))
    .map(([name, property]) => {
      const choices = options(property);
      const type: FormField['type'] =
        property.type === 'array'
          ? 'choices'
          : choices.length > 0
            ? 'choice'
            : property.type === 'boolean'
              ? 'boolean'
              : property.type === 'number' || property.type === 'integer'
                ? property.type
                : 'text';
      const fallback =
        type === 'boolean' ? false : type === 'choices' ? [] : type === 'choice' ? (choices[0]?.value ?? '') : '';
      const given = property.default;
      const initial =
        type === 'choices'
          ? Array.isArray(given)
            ? given.map(String)
            : fallback
          : type === 'boolean'
            ? typeof given === 'boolean'
              ? given
              : fallback
            : given !== undefined && given !== null
              ? String(given)
              : fallback;
      return {
        name,
        label: text(property.title) ?? name,
        description: text(property.description),
        required: required.has(name),
        type,
        options: choices,
        initial,
      };
    });
}

export type FormValues = Record<string, string | boolean | string[]>;

export const initialValues = (fields: readonly FormField[]): FormValues =>
  Object.fromEntries(fields.map((field) => [field.name, field.initial]));

/** The form's content as the server expects it, or null while a required value is missing or a number isn't one. */
export function formContent(fields: readonly FormField[], values: FormValues): JsonObject | null {
  const content: JsonObject = {};
  for (const field of fields) {
    const value = values[field.name] ?? field.initial;
    if (field.type === 'boolean' || field.type === 'choices') {
      content[field.name] = value;
      continue;
    }
    const entered = String(value);
    if (entered.trim() === '') {
      if (field.required) return null;
      continue;
    }
    if (field.type === 'number' || field.type === 'integer') {
      const number = Number(entered);
      if (!Number.isFinite(number) || (field.type === 'integer' && !Number.isInteger(number))) return null;
      content[field.name] = number;
    } else {
      content[field.name] = entered;
    }
  }
  return content;
}

/** An app-server request the page can answer, or null for the ones it leaves to other clients. */
export function readApproval(id: RpcId, method: string, params: JsonObject): Approval | null {
  const base = { key: idKey(id), id, threadId: text(params.threadId), sent: null, error: null };
  switch (method) {
    case 'item/commandExecution/requestApproval':
      return {
        ...base,
        kind: 'command',
        itemId: text(params.itemId),
        command: text(params.command) ?? '',
        cwd: text(params.cwd),
        reason: text(params.reason),
      };
    case 'item/fileChange/requestApproval':
      return {
        ...base,
        kind: 'fileChange',
        itemId: text(params.itemId),
        reason: text(params.reason),
        grantRoot: text(params.grantRoot),
      };
    case 'mcpServer/elicitation/request': {
      const server = text(params.serverName) ?? '';
      return {
        ...base,
        kind: 'elicitation',
        server,
        message: text(params.message) ?? [text(params.title), text(params.description)].filter(Boolean).join('\n'),
        url: params.mode === 'url' ? text(params.url) : null,
        fields: formFields(params.requestedSchema),
        media: mediaConsent(server, params._meta),
        web: webConsent(server, params._meta),
        tool: toolCall(params._meta),
        mail: readMailCard(server, params._meta),
      };
    }
    default:
      return null;
  }
}

/** The built-in image server's consent; another server's "_meta" can't dress its question up as it. */
function mediaConsent(server: string, meta: unknown): { service: string; model: string; withImages: boolean } | null {
  const record = server === MEDIA_SERVER && isObject(meta) ? meta['marrowby/media'] : null;
  if (!isObject(record) || record.consent !== true) return null;
  return { service: text(record.service) ?? '', model: text(record.model) ?? '', withImages: record.withImages === true };
}

/** The built-in web server's consent, by the same rule. */
function webConsent(server: string, meta: unknown): { service: string } | null {
  const record = server === WEB_SERVER && isObject(meta) ? meta['marrowby/web'] : null;
  if (!isObject(record) || record.consent !== true) return null;
  return { service: text(record.service) ?? '' };
}

/** The agent asks before a tool runs: its own sentence is English, so the card says it from the tool's name. */
function toolCall(meta: unknown): { name: string } | null {
  if (!isObject(meta) || meta.codex_approval_kind !== 'mcp_tool_call') return null;
  const name = text(meta.tool_name);
  return name === null ? null : { name };
}

/** The reply to a command or file-change approval. */
export const decisionResult = (decision: Choice) => ({ decision });

/** The reply to a tool server's question: accepted with the form's content, or declined. */
export const elicitationResult = (content: JsonObject | null) =>
  content === null ? { action: 'decline', content: null, _meta: null } : { action: 'accept', content, _meta: null };
