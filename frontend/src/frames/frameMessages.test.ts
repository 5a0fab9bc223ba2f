import { describe, expect, it } from 'vitest';
import { readFrameMessage } from './frameMessages';

describe('readFrameMessage', () => {
  it.each([
    ['ready', { zqvFrame: 'ready' }, { kind: 'ready' }],
    ['a height', { zqvFrame: 'height', height: 420 }, { kind: 'height', height: 420 }],
    ['a height that is no number', { zqvFrame: 'height', height: '420' }, null],
    [
      'a link with the token',
      { zqvFrame: 'link', token: 'tok', href: 'https://a.example/', text: 'a' },
      { kind: 'link', href: 'https://a.example/' },
    ],
    ['a link with another token', { zqvFrame: 'link', token: 'guess', href: 'https://a.example/' }, null],
    ['a link without a token', { zqvFrame: 'link', href: 'https://a.example/' }, null],
    ['a hover leaving the link', { zqvFrame: 'hover', token: 'tok', href: null }, { kind: 'hover', href: null }],
    ['a hover with another token', { zqvFrame: 'hover', token: 'x', href: 'https://a.example/' }, null],
    [
      'an error, cut to 120 characters',
      { zqvFrame: 'error', message: 'e'.repeat(200) },
      { kind: 'error', message: 'e'.repeat(120) },
    ],
    ['an unknown message', { zqvFrame: 'show', html: '<p>' }, null],
    ['not an object', 'ready', null],
  ])('%s', (_case, data, expected) => expect(readFrameMessage(data, 'tok')).toEqual(expected));
});
