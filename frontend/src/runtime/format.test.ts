import { describe, expect, it } from 'vitest';
import { formatContext, formatRate, formatRemaining } from './format';

describe('runtime figures', () => {
  it.each([
    [45.4, '45 sec'],
    [59.6, '1 min'],
    [-5, '0 sec'],
    [3600, '1 hr'],
    [3725, '1 hr, 2 min'],
  ])('%s seconds left read %s', (seconds, text) => {
    expect(formatRemaining(seconds, 'en')).toBe(text);
  });

  it('writes rates and context sizes with at most one decimal', () => {
    expect(formatRate(12_345_678, 'en')).toBe('12.3 MB/s');
    expect(formatContext(32768, 'en')).toBe('32K');
    expect(formatContext(40000, 'en')).toBe('39.1K');
  });
});
