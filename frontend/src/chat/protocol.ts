// The JSON-RPC lines the conversation page exchanges with the agent's
// app-server through the relay: reading one incoming line, and building the
// lines the page sends. One message per line, no JSON-RPC version member.

export type RpcId = number | string;
export type JsonObject = Record<string, unknown>;

export type Incoming =
  | { kind: 'result'; id: RpcId; result: unknown }
  | { kind: 'error'; id: RpcId; message: string }
  | { kind: 'notification'; method: string; params: JsonObject }
  | { kind: 'request'; id: RpcId; method: string; params: JsonObject };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isRpcId = (value: unknown): value is RpcId => typeof value === 'number' || typeof value === 'string';

/** Reads one line; anything that is not one of the four message shapes gives null. */
export function parseLine(text: string): Incoming | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(message)) return null;
  const params = isObject(message.params) ? message.params : {};
  if (typeof message.method === 'string') {
    if (isRpcId(message.id)) return { kind: 'request', id: message.id, method: message.method, params };
    return { kind: 'notification', method: message.method, params };
  }
  if (!isRpcId(message.id)) return null;
  if ('error' in message) return { kind: 'error', id: message.id, message: errorText(message.error) };
  if ('result' in message) return { kind: 'result', id: message.id, result: message.result };
  return null;
}

function errorText(error: unknown): string {
  if (isObject(error) && typeof error.message === 'string') return error.message;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

/** The same id as a map key: 1 and "1" are different requests. */
export const idKey = (id: RpcId): string => JSON.stringify(id);

export const requestLine = (id: RpcId, method: string, params: JsonObject): string =>
  JSON.stringify({ id, method, params });

export const resultLine = (id: RpcId, result: unknown): string => JSON.stringify({ id, result });

/** One element of a message's "input": text or an image as a data URL. */
export type InputItem = { type: 'text'; text: string; text_elements: [] } | { type: 'image'; url: string };

export const textInput = (text: string): InputItem => ({ type: 'text', text, text_elements: [] });
export const imageInput = (url: string): InputItem => ({ type: 'image', url });
