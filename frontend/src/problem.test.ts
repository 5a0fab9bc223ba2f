import { describe, expect, it } from 'vitest';
import { describeError, ProblemError, problemSentence } from './problem';
import { formatBytes, formatFileSize, formatMib } from './units';

describe('problem sentences', () => {
  it.each([
    [
      'sizes in MiB become gigabytes',
      { code: 'notEnoughFreeRam', params: { needMib: 24320, freeMib: 21811 } },
      'Not enough free memory to load the model: 23.8 GB needed, 21.3 GB free. Close some programs and try again.',
    ],
    [
      'sizes in bytes use decimal units',
      { code: 'diskFull', params: { freeBytes: 1048576, needBytes: 4294967296 } },
      'Not enough disk space: 4.3 GB needed, 1 MB free.',
    ],
    [
      'text parameters fill in as they are',
      { code: 'attachmentTooLarge', params: { name: 'scan.pdf', maxMib: 20 } },
      'scan.pdf is over 20 MB, too large to attach.',
    ],
    [
      'token counts are grouped',
      { code: 'contextTooSmall', params: { sizeTokens: 4096, needTokens: 65536 } },
      'This model’s context (4,096 tokens) is too small for the agent, which needs at least 65,536 tokens: ' +
        'conversations with it would fail at the first message. Choose a model with a larger context.',
    ],
    ['a code without a text', { code: 'fluxCapacitor' }, 'Something went wrong (fluxCapacitor).'],
    ['no parameters', { code: 'serverExited' }, 'The model server stopped while loading.'],
  ])('%s', (_case, problem, expected) => {
    expect(problemSentence(problem, 'en')).toBe(expected);
  });

  it('formats sizes in the interface language', () => {
    expect(problemSentence({ code: 'diskFull', params: { needBytes: 2.5e9, freeBytes: 3e8 } }, 'ja')).toBe(
      'ディスクの空き容量が足りません：必要 2.5 GB、空き 300 MB。',
    );
  });

  it.each([
    [1023, '1,023 MB'],
    [1024, '1 GB'],
    [1536, '1.5 GB'],
  ])('formatMib(%d) is %s', (mib, text) => expect(formatMib(mib, 'en')).toBe(text));

  it.each([
    [65_536, '65.5 kB'],
    [999_999_999, '1,000 MB'],
    [1e9, '1 GB'],
    [1_250_000_000, '1.3 GB'],
  ])('formatBytes(%d) is %s', (bytes, text) => expect(formatBytes(bytes, 'en')).toBe(text));

  it.each([
    [11, '11\u00a0B'],
    [2_048, '2 kB'],
    [3_400_000, '3.4 MB'],
  ])('formatFileSize(%d) is %s', (bytes, text) => expect(formatFileSize(bytes, 'en')).toBe(text));

  it.each(['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko'])('a few bytes in %s take the symbol B', (lang) =>
    expect(formatFileSize(25, lang)).toBe('25\u00a0B'),
  );
});

describe('describeError', () => {
  it('shows nothing for what the user declined or cancelled', () => {
    expect(describeError({ code: 'declined' }, 'en')).toBeNull();
    expect(describeError(new ProblemError({ code: 'cancelled' }), 'en')).toBeNull();
  });

  it('keeps the detail apart from the sentence', () => {
    expect(describeError({ code: 'internal', detail: 'autostart: permission denied' }, 'en')).toEqual({
      sentence: 'Something went wrong in the model runtime.',
      detail: 'autostart: permission denied',
    });
  });

  it('shows a plain text or Error as its own message', () => {
    expect(describeError('quick ask is limited to 20000 characters', 'en')).toEqual({
      sentence: 'quick ask is limited to 20000 characters',
    });
    expect(describeError(new Error('socket closed'), 'en')).toEqual({ sentence: 'socket closed' });
  });

  it('names a problem error by its code and detail', () => {
    expect(new ProblemError({ code: 'badRequest', detail: "parameter 'data' is missing" }).message).toBe(
      "badRequest: parameter 'data' is missing",
    );
    expect(new ProblemError({ code: 'serverExited' }).message).toBe('serverExited');
  });
});
