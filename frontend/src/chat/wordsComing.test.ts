import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatItem } from './items';
import { streamingText, useWordsComing } from './wordsComing';

const user: ChatItem = { kind: 'user', id: 'u', text: 'hi', images: [], files: [], input: [], local: false };
const reply = (text: string, done = false): ChatItem => ({ kind: 'agent', id: 'a', text, done });
const command: ChatItem = {
  kind: 'command',
  id: 'c',
  command: 'ls',
  cwd: null,
  output: '',
  status: 'inProgress',
  exitCode: null,
};

describe('streamingText', () => {
  it.each<[string, ChatItem[], string | null]>([
    ['nothing yet', [], null],
    ['the question alone', [user], null],
    ['a reply coming', [user, reply('Hel')], 'Hel'],
    ['a plan coming', [user, { kind: 'plan', id: 'p', text: '1. look', done: false }], '1. look'],
    ['a reply not begun', [user, reply('')], null],
    ['a finished reply', [user, reply('Hello.', true)], null],
    ['a reply coming before a tool', [user, reply('Let me look'), command], null],
    [
      'reasoning, which may be folded',
      [user, { kind: 'reasoning', id: 'r', summary: ['x'], content: [], done: false }],
      null,
    ],
  ])('%s', (_, items, text) => {
    expect(streamingText(items)).toBe(text);
  });
});

describe('useWordsComing', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it('holds while the words grow, and lets go once they pause or end', () => {
    const { result, rerender } = renderHook(({ items }: { items: ChatItem[] }) => useWordsComing(items, 1000), {
      initialProps: { items: [user] as ChatItem[] },
    });
    expect(result.current).toBe(false);
    rerender({ items: [user, reply('One')] });
    expect(result.current).toBe(true);
    // Each word starts the wait again.
    act(() => void vi.advanceTimersByTime(900));
    rerender({ items: [user, reply('One two')] });
    act(() => void vi.advanceTimersByTime(900));
    expect(result.current).toBe(true);
    // A pause: the turn is shown working again, until the next word.
    act(() => void vi.advanceTimersByTime(100));
    expect(result.current).toBe(false);
    rerender({ items: [user, reply('One two three')] });
    expect(result.current).toBe(true);
    rerender({ items: [user, reply('One two three.', true)] });
    expect(result.current).toBe(false);
  });
});
