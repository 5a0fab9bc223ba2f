import { describe, expect, it } from 'vitest';
import { describeTurnFailure, turnFailureText, withoutOwnAddresses, type ModelCondition } from './turnFailure';

const SHIM_503 =
  'unexpected status 503 Service Unavailable: no model is configured, url: http://127.0.0.1:46057/v1/responses';
const local = (state: string, problem: ModelCondition['problem'] = null): ModelCondition => ({ state, problem });

describe('a failed turn', () => {
  it.each([
    [
      'the local model that crashed',
      SHIM_503,
      local('error', { code: 'serverCrashed' }),
      'en',
      'The model couldn’t start: The model server stopped unexpectedly.',
    ],
    ['the local model that is stopped', SHIM_503, local('stopped'), 'en', 'The model is stopped'],
    ['no model set up', SHIM_503, local('notSetUp'), 'ko', '아직 설정된 모델이 없습니다'],
    ['a model started since', SHIM_503, local('ready'), 'ko', '이제 모델이 준비되었습니다. 질문을 다시 보내세요.'],
    [
      'a model the runtime says nothing of',
      SHIM_503,
      null,
      'en',
      'No model was running to answer. Check the model in Settings and try again.',
    ],
    [
      'a model that was removed',
      'unexpected status 404 Not Found: no model named zqv-m-ab12 is configured, url: http://127.0.0.1:5/v1/responses',
      local('ready'),
      'en',
      'The model this conversation used is no longer set up. Choose another one and send your message again.',
    ],
    [
      'another failure, without this computer’s address',
      'unexpected status 500 Internal Server Error: boom, url: http://127.0.0.1:46057/v1/responses',
      local('ready'),
      'en',
      'Something went wrong: unexpected status 500 Internal Server Error: boom',
    ],
    [
      'a server of the person’s own on this computer',
      'The server at http://127.0.0.1:8080/v1 answered 404 to both the Responses API and chat completions.',
      local('ready'),
      'en',
      'Something went wrong: The server at http://127.0.0.1:8080/v1 answered 404 to both the Responses API and chat completions.',
    ],
    ['a failure without words', null, null, 'en', 'Something went wrong.'],
    [
      'a server of the person’s own that is down',
      "unexpected status 502 Bad Gateway: upstream request failed: couldn't connect: Couldn't connect to server, url: http://127.0.0.1:41234/v1/responses",
      { ...local('ready'), id: 'm-1', origin: 'http://box.lan:8080/v1' },
      'ko',
      'http://box.lan:8080/v1의 모델 서버에 연결할 수 없습니다. 서버가 실행 중인지, 주소가 맞는지 확인한 뒤 메시지를 다시 보내세요.',
    ],
    [
      'a first message too big for a small model',
      "Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.",
      { ...local('ready'), contextWindow: 4096 },
      'ko',
      '이 모델의 컨텍스트(4,096토큰)는 에이전트에게 너무 작습니다. 에이전트의 요청만으로도 약 51,000토큰입니다. 컨텍스트가 65,536토큰 이상인 모델을 고르세요.',
    ],
    [
      'a context too small, of a model whose size is unknown',
      "Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.",
      local('ready'),
      'en',
      'This model’s context is too small for the agent: its requests alone take about 51,000 tokens. Choose a model with a context of at least 65,536 tokens.',
    ],
  ])('names the cause for %s', (_case, message, model, lang, shown) => {
    expect(turnFailureText(message, model, lang)).toBe(shown);
  });

  // llama-server's English reaches the agent's message as it is.
  it.each([
    [
      'a reply that didn’t keep to its template’s format',
      'stream disconnected before completion: The model produced output that does not match the expected peg-native format',
      'ko',
      '모델의 응답을 읽을 수 없었습니다. 모델 자체 템플릿이 요구하는 형식(대개 도구 호출)을 따르지 않았습니다. 메시지를 다시 보내 보세요. 계속 그러면 다른 모델을 사용해 보세요.',
    ],
    [
      'a tool call it couldn’t parse',
      'unexpected status 500 Internal Server Error: Failed to parse input at pos 12: <tool_call>, url: http://127.0.0.1:5/v1/responses',
      'en',
      'The model’s reply couldn’t be read: it didn’t keep to the format its own template asks for (usually in a tool call). Send your message again; if it keeps happening, try another model.',
    ],
    [
      'a request longer than the server’s context',
      'unexpected status 400 Bad Request: the request exceeds the available context size, try increasing it',
      'en',
      'This model’s context is too small for the agent: its requests alone take about 51,000 tokens. Choose a model with a context of at least 65,536 tokens.',
    ],
    [
      'a reply that came back damaged',
      "stream disconnected before completion: The service's reply came back damaged: a part of it couldn't be read.",
      'ko',
      '모델 서버의 응답이 손상된 채로 왔습니다. 일부를 읽을 수 없었습니다. 메시지를 다시 보내 보세요. 계속 그러면 서버를 확인해 보세요.',
    ],
    [
      'a model still loading',
      'unexpected status 503 Service Unavailable: Loading model, url: http://127.0.0.1:5/v1/responses',
      'ja',
      'モデルはまだ読み込み中でした。少し待ってから、もう一度送信してください。',
    ],
  ])('says %s in the page’s language and keeps the message for the details', (_case, message, lang, sentence) => {
    const failure = describeTurnFailure(message, local('ready'), lang);
    expect(failure.sentence).toBe(sentence);
    expect(failure.detail).toBe(withoutOwnAddresses(message));
    expect(failure.detail).not.toContain('127.0.0.1');
  });

  it.each([
    ['stopped', { start: 'runtime.start' }],
    ['error', { start: 'runtime.retry' }],
    ['ready', { sendAgain: true }],
    ['starting', {}],
  ])('offers for a request no model took, while the model is %s, %o', (state, offer) => {
    const { sentence: _sentence, ...offered } = describeTurnFailure(SHIM_503, local(state), 'en');
    expect(offered).toEqual(offer);
  });

  it('leaves an unknown failure in its own words, with nothing more to show', () => {
    expect(describeTurnFailure('boom', local('ready'), 'en')).toEqual({ sentence: 'Something went wrong: boom' });
  });
});
