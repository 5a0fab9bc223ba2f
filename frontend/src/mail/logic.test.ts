import { describe, expect, it } from 'vitest';
import { ProblemError } from '../problem';
import { dayStart, eventOnDay, eventsByDay, offeredFingerprint, openableLink } from './logic';
import type { CalendarEvent } from './records';

const FP = Array.from({ length: 32 }, (_, i) => (i * 7).toString(16).toUpperCase().padStart(2, '0')).join(':');

describe('offeredFingerprint', () => {
  it.each([
    [
      'a certificate refusal with the server fingerprint',
      { code: 'mailAdd', params: { reason: 'certificate', fingerprint: FP } },
      FP,
    ],
    [
      'the same as a ProblemError',
      new ProblemError({ code: 'mailAdd', params: { reason: 'certificate', fingerprint: FP } }),
      FP,
    ],
    ['a refusal before the server showed a certificate', { code: 'mailAdd', params: { reason: 'certificate' } }, null],
    [
      'a fingerprint not in the colon form',
      { code: 'mailAdd', params: { reason: 'certificate', fingerprint: FP.toLowerCase() } },
      null,
    ],
    ['another reason', { code: 'mailAdd', params: { reason: 'badCredentials', fingerprint: FP } }, null],
    ['another code', { code: 'mailRead', params: { reason: 'certificate', fingerprint: FP } }, null],
  ])('%s', (_case, error, expected) => expect(offeredFingerprint(error)).toBe(expected));
});

describe('openableLink', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['  mailto:ann@example.org ', 'mailto:ann@example.org'],
    ['javascript:alert(1)', null],
    ['JAVASCRIPT:alert(1)', null],
    ['data:text/html,hi', null],
    ['file:///etc/passwd', null],
    ['/relative/path', null],
    ['zqvframe://localhost/mail', null],
  ])('%s', (href, expected) => expect(openableLink(href)).toBe(expected));
});

describe('eventsByDay', () => {
  const monday = dayStart(new Date(2026, 11, 14, 15).getTime());
  const at = (day: number, hour: number) => dayStart(monday, day) + hour * 3600000;
  const event = (id: string, startMs: number, endMs: number, allDay = false): CalendarEvent => ({
    id,
    calendarId: 'a:/cal/',
    title: id,
    startMs,
    endMs,
    allDay,
    location: null,
  });

  it('puts each event on every day it overlaps, all-day ones first', () => {
    const days = eventsByDay(
      [
        event('late', at(0, 23), at(1, 1)),
        event('standup', at(1, 9), at(1, 10)),
        event('holiday', dayStart(monday, 1), dayStart(monday, 2), true),
        event('reminder', at(2, 8), at(2, 8)),
        event('ends at midnight', at(2, 22), dayStart(monday, 3)),
      ],
      monday,
      4,
    );
    expect(days.map((list) => list.map((e) => e.id))).toEqual([
      ['late'],
      ['holiday', 'late', 'standup'],
      ['reminder', 'ends at midnight'],
      [],
    ]);
  });

  it('shows an event over midnight from its start on its first day and as continued on the next ones', () => {
    const overnight = event('overnight', at(4, 22), at(5, 2));
    expect([4, 5].map((day) => eventOnDay(overnight, dayStart(monday, day)))).toEqual([
      { kind: 'starts', startMs: at(4, 22), endMs: at(5, 2) },
      { kind: 'continues', endMs: at(5, 2) },
    ]);
    const weekend = event('weekend', at(4, 18), at(6, 10));
    expect(eventOnDay(weekend, dayStart(monday, 5))).toEqual({ kind: 'continuesAllDay' });
    expect(eventOnDay(event('holiday', dayStart(monday, 1), dayStart(monday, 3), true), dayStart(monday, 2))).toEqual({
      kind: 'allDay',
    });
  });
});
