import { describe, expect, it } from 'vitest';
import { testOutcome, type TestState } from './modelTest';

const result = (change: object) => ({
  ok: true,
  toolCall: null,
  arguments: null,
  latencyMs: 1500,
  problem: null,
  ...change,
});

describe('a model test’s outcome', () => {
  const gone = { code: 'imageModelGone', params: { name: 'Pictures' } };
  it.each<[string, TestState, unknown]>([
    ['nothing before it ends', { kind: 'running' }, null],
    [
      'the tool call of a chat model',
      { kind: 'done', result: result({ toolCall: 'mcp__zqv_smoke.ping' }) },
      { kind: 'passed', tool: 'mcp__zqv_smoke.ping', seconds: 1.5 },
    ],
    ['an image model still offered', { kind: 'done', result: result({}) }, { kind: 'offered', seconds: 1.5 }],
    [
      'an image model gone',
      { kind: 'done', result: result({ ok: false, problem: gone }) },
      { kind: 'failed', problem: gone, error: null },
    ],
    [
      'a refused call',
      { kind: 'failed', error: 'modelUnknown' },
      { kind: 'failed', problem: null, error: 'modelUnknown' },
    ],
  ])('%s', (_, state, want) => expect(testOutcome(state)).toEqual(want));
});
