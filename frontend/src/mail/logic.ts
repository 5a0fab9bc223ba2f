// The Mail page's decisions that need no screen: server presets, the
// certificate offer in a failed add, links and the calendar's days.

import { isProblem, ProblemError } from '../problem';
import type { CalendarEvent, MailListItem, Provider, Server } from './records';

/** What the account form starts with for each provider that signs in with a password. */
export function serverPreset(provider: Provider): Server {
  if (provider === 'icloud')
    return { imapHost: 'imap.mail.me.com', imapPort: 993, security: 'tls', caldavUrl: 'https://caldav.icloud.com' };
  if (provider === 'yahoo') return { imapHost: 'imap.mail.yahoo.com', imapPort: 993, security: 'tls', caldavUrl: '' };
  return { imapHost: '', imapPort: 993, security: 'tls', caldavUrl: '' };
}

/** Google and Microsoft accounts are added by signing in through the browser. */
export const signsInWithBrowser = (provider: Provider): provider is 'google' | 'microsoft' =>
  provider === 'google' || provider === 'microsoft';

function problemOf(error: unknown) {
  if (error instanceof ProblemError) return error.problem;
  return isProblem(error) ? error : null;
}

/** The reason of a "mailAdd", "mailRead" or "mailSend" problem of that code, else null. */
export function reasonOf(error: unknown, code: 'mailAdd' | 'mailRead' | 'mailSend'): string | null {
  const problem = problemOf(error);
  const reason = problem?.code === code ? problem.params?.reason : undefined;
  return typeof reason === 'string' ? reason : null;
}

/**
 * The fingerprint a failed add offers for trust: a "mailAdd" problem with the
 * reason "certificate" and the server's SHA-256 in the "AB:CD:…" form.
 */
export function offeredFingerprint(error: unknown): string | null {
  if (reasonOf(error, 'mailAdd') !== 'certificate') return null;
  const fingerprint = problemOf(error)?.params?.fingerprint;
  return typeof fingerprint === 'string' && /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/.test(fingerprint) ? fingerprint : null;
}

/** Addresses typed into one field, split at commas, semicolons and line breaks. */
export const splitAddresses = (text: string): string[] =>
  text
    .split(/[,;\n]/)
    .map((part) => part.trim())
    .filter((part) => part !== '');

const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** A link of a message as an address the system may open, or null (relative, script and other schemes). */
export function openableLink(href: string): string | null {
  try {
    const url = new URL(href.trim());
    return OPENABLE.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

/** Opens an address in the system's handler: the shell takes every link meant for a new window. */
export function openExternal(url: string): void {
  const a = document.createElement('a');
  a.href = url;
  a.target = '_blank';
  a.rel = 'noreferrer noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

export const DAY_MS = 86400000;

/** Local midnight of the day `days` after the one holding `ms`. */
export function dayStart(ms: number, days = 0): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + days);
  return d.getTime();
}

/**
 * The events of each of `count` local days from `from` (a local midnight):
 * an event belongs to every day it overlaps, so a repeat shows on each of its
 * days and an event over midnight on both; an event of no length on the day
 * it starts. Order within a day: all-day events first, then by start.
 */
export function eventsByDay(events: readonly CalendarEvent[], from: number, count: number): CalendarEvent[][] {
  return Array.from({ length: count }, (_, i) => {
    const start = dayStart(from, i);
    const end = dayStart(from, i + 1);
    return events
      .filter(
        (e) => (e.startMs < end && e.endMs > start) || (e.startMs === e.endMs && e.startMs >= start && e.startMs < end),
      )
      .sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.startMs - b.startMs || (a.id < b.id ? -1 : 1));
  });
}

/**
 * When an event stands on one day of the week: all day; from its start (to
 * its end, which may be on a later day); or continued from an earlier day,
 * until its end on this one or through the whole day.
 */
export type EventOnDay =
  | { kind: 'allDay' }
  | { kind: 'starts'; startMs: number; endMs: number }
  | { kind: 'continues'; endMs: number }
  | { kind: 'continuesAllDay' };

export function eventOnDay(event: CalendarEvent, day: number): EventOnDay {
  if (event.allDay) return { kind: 'allDay' };
  if (event.startMs >= day) return { kind: 'starts', startMs: event.startMs, endMs: event.endMs };
  return event.endMs <= dayStart(day, 1) ? { kind: 'continues', endMs: event.endMs } : { kind: 'continuesAllDay' };
}

/** An invitation's start for people: its day, and its time unless it takes whole days; null when unknown. */
export function inviteStart(item: Pick<MailListItem, 'inviteStartMs' | 'inviteAllDay'>, lang: string): string | null {
  if (item.inviteStartMs === null) return null;
  const day: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };
  const options: Intl.DateTimeFormatOptions = item.inviteAllDay ? day : { ...day, hour: 'numeric', minute: '2-digit' };
  return new Intl.DateTimeFormat(lang, options).format(item.inviteStartMs);
}
