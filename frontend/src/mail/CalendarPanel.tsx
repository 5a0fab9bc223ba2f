import { useCallback, useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import { weekStart } from '../schedule/ScheduleParts';
import * as client from './client';
import { dayStart, eventsByDay } from './logic';
import type { CalendarsReply, EventsReply } from './records';

const DAYS = 7;

/**
 * The accounts' calendars and a week of their events, repeats already
 * expanded by the back end. What an account could not give is listed under
 * the week; "Try again" connects every account afresh.
 */
export function CalendarPanel({ reload }: { reload: number }) {
  const { lang, t } = useI18n();
  const [start, setStart] = useState(() => weekStart(Date.now()));
  const [calendars, setCalendars] = useState<CalendarsReply | null>(null);
  const [events, setEvents] = useState<EventsReply | null>(null);
  const [error, setError] = useState<unknown>(null);

  const load = useCallback(
    async (retry: boolean) => {
      setError(null);
      try {
        const end = dayStart(start, DAYS);
        // A retry empties the accounts' cache once, before the events are read again.
        const [c, e] = retry
          ? [await client.calendars(true), await client.events(start, end)]
          : await Promise.all([client.calendars(), client.events(start, end)]);
        setCalendars(c);
        setEvents(e);
      } catch (e) {
        setError(e);
      }
    },
    [start],
  );

  useEffect(() => {
    void load(false);
  }, [load, reload]);

  if (calendars && calendars.calendars.length === 0 && !calendars.failed) {
    return (
      <section className="card mail-calendar" aria-labelledby="mail-calendar-title">
        <h2 id="mail-calendar-title">{t('mail.calendar.title')}</h2>
        <p className="muted">{t('mail.calendar.none')}</p>
      </section>
    );
  }

  const names = new Map((calendars?.calendars ?? []).map((c) => [c.id, c.name]));
  const days = eventsByDay(events?.events ?? [], start, DAYS);
  const dayFormat = new Intl.DateTimeFormat(lang, { weekday: 'short', month: 'short', day: 'numeric' });
  const timeFormat = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' });
  const problems = [...new Set([...(calendars?.problems ?? []), ...(events?.problems ?? [])])];
  const shaky = calendars?.failed || events?.incomplete;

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
              {c.name} <span className="muted">{c.account}</span>
            </li>
          ))}
        </ul>
      )}
      <ol className="mail-week">
        {days.map((list, i) => (
          <li key={i} className="mail-day">
            <h3>{dayFormat.format(new Date(dayStart(start, i) + 12 * 3600000))}</h3>
            {list.length === 0 && <p className="muted">{t('mail.calendar.free')}</p>}
            <ul>
              {list.map((e) => (
                <li key={e.id} title={names.get(e.calendarId)}>
                  <span className="muted">
                    {e.allDay ? t('mail.calendar.allDay') : timeFormat.format(new Date(e.startMs))}
                  </span>{' '}
                  {e.title || t('mail.calendar.untitled')}
                  {e.location && <span className="muted"> · {e.location}</span>}
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ol>
      {shaky && (
        <div className="notice" role="status">
          <p>{t('mail.calendar.incomplete')}</p>
          {problems.length > 0 && (
            <ul>
              {problems.map((p) => (
                <li key={p}>{p}</li>
              ))}
            </ul>
          )}
          <button type="button" className="button" onClick={() => void load(true)}>
            {t('mail.calendar.retry')}
          </button>
        </div>
      )}
      <ProblemView error={error} />
    </section>
  );
}
