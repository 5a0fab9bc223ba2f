import { describe, expect, it } from 'vitest';
import { followedScroll, showsEnd } from './followEnd';

// A view 500 px tall over 2,000 px of content and 120 px of room below it.
const view = (scrollTop: number) => ({ scrollTop, clientHeight: 500, scrollHeight: 2120 });

describe('followedScroll', () => {
  it.each<[string, number, number, number | null]>([
    ['the end grows into the room: no scroll', 1620, 2000, null],
    ['the end at the view bottom exactly still shows', 1500, 2000, null],
    ['the end one line below the view: the whole room at once', 1500, 2020, 1620],
    ['a conversation opened at its top', 0, 2000, 1620],
    ['content shorter than the view', 0, 300, null],
  ])('%s', (_, top, end, expected) => {
    expect(followedScroll(view(top), end)).toBe(expected);
  });
});

describe('showsEnd', () => {
  it.each<[string, number, boolean]>([
    ['scrolled as far as it goes', 1620, true],
    ['the end just below the bottom, within the slack', 1460, true],
    ['scrolled up to read', 1000, false],
  ])('%s', (_, top, expected) => {
    expect(showsEnd(view(top), 2000)).toBe(expected);
  });
});
