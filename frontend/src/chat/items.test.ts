import { describe, expect, it } from 'vitest';
import { notesFollowed, readTurns, type ChatItem } from './items';
import { textInput } from './protocol';

// A turn as the agent reads it back from its record, trimmed to what the page reads.
const question = {
  type: 'userMessage',
  id: 'u1',
  content: [{ type: 'text', text: 'pace 400 10', text_elements: [] }],
};
const toolCall = { type: 'mcpToolCall', id: 'call_1', server: 'web', tool: 'echo', status: 'completed' };
const stored = (items: object[], ended: { completedAt?: number | null; durationMs?: number | null }) => ({
  id: 'turn-1',
  items,
  status: 'interrupted',
  error: null,
  startedAt: 1797692430,
  ...ended,
});

describe('readTurns', () => {
  it.each([
    // The agent was killed mid-reply: its record has no end time and none of the streamed text.
    ['killed while writing', stored([question], { completedAt: null, durationMs: null }), ['user', 'cutOff']],
    // What had completed before stays.
    [
      'killed after a tool call',
      stored([question, toolCall], { completedAt: null, durationMs: null }),
      ['user', 'tool', 'cutOff'],
    ],
    ['stopped', stored([question], { completedAt: 1797692433, durationMs: 2589 }), ['user', 'stopped']],
    ['stopped, without end times in the record', stored([question], {}), ['user', 'stopped']],
  ])('reads an interrupted turn %s', (_, turn, shown) => {
    expect(readTurns([turn]).map((item) => (item.kind === 'note' ? item.tone : item.kind))).toEqual(shown);
  });
});

describe('notesFollowed', () => {
  const asked = (id: string, words: string): ChatItem => ({
    kind: 'user',
    id,
    text: words,
    images: [],
    files: [],
    input: [textInput(words)],
    local: false,
  });
  const note = (id: string): ChatItem => ({ kind: 'note', id, tone: 'failed', message: null });

  it('tells each note the person wrote again after whether they asked its question again', () => {
    const items = [
      note('before any question'),
      asked('u1', 'tide?'),
      note('n1'),
      asked('u2', 'tide?'),
      note('n2'),
      asked('u3', 'wind?'),
      note('n3'),
    ];
    expect(Object.fromEntries(notesFollowed(items))).toEqual({
      'before any question': 'wentOn',
      n1: 'askedAgain',
      n2: 'wentOn',
    });
  });
});
