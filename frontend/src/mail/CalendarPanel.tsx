import { useCallback, useEffect, useRef, useState } from 'react';
import { ProblemView, TechnicalDetails } from '../components/ProblemView';
import type { Problem } from '../contract';
import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import { describeError } from '../problem';
import { weekStart } from '../schedule/ScheduleParts';
import * as client from './client';
import { dayStart, eventOnDay, eventsByDay } from './logic';
import type { CalendarEvent, CalendarsReply, EventsReply } from './records';

const DAYS = 7;

/**
 * The accounts' calendars and a week of their events, repeats already
 * expanded by the back end. What an account could not give is listed under
 * the week; "Try again" connects every account afresh.
 */
export function CalendarPanel({ reload }: { reload: number }) {
  const { lang, t } = useI18n();
  const [start, setStart] = useState(() => weekStart(Date.now()));
  // What was read, and for which week and accounts: after a change of either
  // the page says it is loading rather than show what no longer holds.
  const [loaded, setLoaded] = useState<{ key: string; calendars: CalendarsReply; events: EventsReply } | null>(null);
  const [error, setError] = useState<unknown>(null);
  // Only the latest load's answer is shown; an earlier one may come back later.
  const latest = useRef(0);
  const key = `${start}:${reload}`;

  const load = useCallback(
    async (retry: boolean) => {
      const ticket = ++latest.current;
      setError(null);
      try {
        const end = dayStart(start, DAYS);
        // A retry empties the accounts' cache once, before the events are read again.
        const [calendars, events] = retry
          ? [await client.calendars(true), await client.events(start, end)]
          : await Promise.all([client.calendars(), client.events(start, end)]);
        if (ticket === latest.current) setLoaded({ key: `${start}:${reload}`, calendars, events });
      } catch (e) {
        if (ticket === latest.current) setError(e);
      }
    },
    [start, reload],
  );

  useEffect(() => {
    void load(false);
  }, [load]);

  const current = loaded?.key === key ? loaded : null;
  const calendars = current?.calendars ?? null;
  const shown = current?.events ?? null;
  if (calendars && calendars.calendars.length === 0 && !calendars.failed) {
    return (
      <section className="card mail-calendar" aria-labelledby="mail-calendar-title">
        <h2 id="mail-calendar-title">{t('mail.calendar.title')}</h2>
        <p className="muted">{t('mail.calendar.none')}</p>
      </section>
    );
  }

  const loading = shown === null && error === null;
  const names = new Map((calendars?.calendars ?? []).map((c) => [c.id, textLine(c.name)]));
  const days = eventsByDay(shown?.events ?? [], start, DAYS);
  const dayFormat = new Intl.DateTimeFormat(lang, { weekday: 'short', month: 'short', day: 'numeric' });
  const problems = [...(calendars?.problems ?? []), ...(shown?.problems ?? [])];
  const shaky = calendars?.failed || shown?.incomplete;

  return (
    <section className="card mail-calendar" aria-labelledby="mail-calendar-title">
      <h2 id="mail-calendar-title">{t('mail.calendar.title')}</h2>
      <div className="setting-actions">
        <button type="button" className="button" onClick={() => setStart(weekStart(dayStart(start, -3)))}>
          {t('mail.calendar.previous')}
        </button>
        <button type="button" className="button" onClick={() => setStart(weekStart(dayStart(start, 10)))}>
          {t('mail.calendar.next')}
        </button>
      </div>
      {calendars && (
        <ul className="mail-calendars">
          {calendars.calendars.map((c) => (
            <li key={c.id}>
              {textLine(c.name)} <span className="muted">{c.account}</span>
            </li>
          ))}
        </ul>
      )}
      {loading && (
        <p className="muted" role="status">
          {t('mail.calendar.loading')}
        </p>
      )}
      <ol className="mail-week" aria-busy={loading}>
        {days.map((list, i) => {
          const day = dayStart(start, i);
          return (
            <li key={day} className="mail-day">
              <h3>{dayFormat.format(new Date(day + 12 * 3600000))}</h3>
              {/* A day is free only as far as every calendar could be read. */}
              {shown && !shown.incomplete && list.length === 0 && <p className="muted">{t('mail.calendar.free')}</p>}
              <ul>
                {list.map((e) => (
                  <li key={e.id} title={names.get(e.calendarId)}>
                    <span className="muted">
                      <EventTime event={e} day={day} />
                    </span>{' '}
                    {e.title || t('mail.calendar.untitled')}
                    {e.location && <span className="muted"> · {e.location}</span>}
                  </li>
                ))}
              </ul>
            </li>
          );
        })}
      </ol>
      {shaky && (
        <div className="notice" role="status">
          <p>{t('mail.calendar.incomplete')}</p>
          <CalendarProblems problems={problems} />
          <button type="button" className="button" onClick={() => void load(true)}>
            {t('mail.calendar.retry')}
          </button>
        </div>
      )}
      <ProblemView error={error} />
    </section>
  );
}

/** An event's times as they stand on one day: its start and end, or how it continues from an earlier day. */
function EventTime({ event, day }: { event: CalendarEvent; day: number }) {
  const { lang, t } = useI18n();
  const time = (ms: number) => new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' }).format(ms);
  const on = eventOnDay(event, day);
  switch (on.kind) {
    case 'allDay':
      return t('mail.calendar.allDay');
    case 'starts':
      return on.endMs > on.startMs
        ? t('mail.calendar.range', { start: time(on.startMs), end: time(on.endMs) })
        : time(on.startMs);
    case 'continues':
      return t('mail.calendar.continues', { end: time(on.endMs) });
    case 'continuesAllDay':
      return t('mail.calendar.continuesAllDay');
  }
}

/** The calendar servers' problems as sentences, each once, with their technical text behind a disclosure. */
function CalendarProblems({ problems }: { problems: readonly Problem[] }) {
  const { lang } = useI18n();
  const reports = new Map<string, string[]>();
  for (const problem of problems) {
    const report = describeError(problem, lang);
    if (!report) continue;
    const details = reports.get(report.sentence) ?? [];
    if (report.detail && !details.includes(report.detail)) details.push(report.detail);
    reports.set(report.sentence, details);
  }
  if (reports.size === 0) return null;
  return (
    <ul className="mail-calendar-problems">
      {[...reports].map(([sentence, details]) => (
        <li key={sentence}>
          {sentence}
          <TechnicalDetails detail={details.join('\n')} />
        </li>
      ))}
    </ul>
  );
}
