import { describe, expect, it } from 'vitest';
import { readTurns } from './items';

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
