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

  it('says no time left as zero seconds where the duration format would leave it empty', () => {
    // As the web view's Intl.DurationFormat does: units that are zero are left out.
    class DurationFormat {
      format(parts: Record<string, number>) {
        return Object.entries(parts)
          .filter(([, n]) => n > 0)
          .map(([unit, n]) => `${n} ${unit}`)
          .join(', ');
      }
    }
    const intl = Intl as unknown as { DurationFormat?: unknown };
    intl.DurationFormat = DurationFormat;
    try {
      expect(formatRemaining(0.3, 'en')).toBe('0 sec');
      expect(formatRemaining(0, 'ko')).toBe('0초');
      expect(formatRemaining(45, 'en')).toBe('45 seconds');
    } finally {
      delete intl.DurationFormat;
    }
  });

  it('writes rates and context sizes with at most one decimal', () => {
    expect(formatRate(12_345_678, 'en')).toBe('12.3 MB/s');
    expect(formatContext(32768, 'en')).toBe('32K');
    expect(formatContext(40000, 'en')).toBe('39.1K');
  });
});
