import { useCallback, useEffect, useState } from 'react';
import { listen } from '../bridge';
import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import * as client from './client';
import { EVENTS, type Followup, type Occurrence, type Permissions } from './records';

const DAY_MS = 86400000;

/** Local midnight of the Monday of the week holding `ms`. */
export function weekStart(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d.getTime();
}

/** Reloads with `load` now and on every schedule event. */
function useScheduleData<T>(load: () => Promise<T>, onError: (e: unknown) => void): [T | null, () => void] {
  const [data, setData] = useState<T | null>(null);
  const refresh = useCallback(() => {
    load().then(setData, onError);
  }, [load, onError]);
  useEffect(() => {
    refresh();
    const offChanged = listen(EVENTS.changed, refresh);
    const offNotice = listen(EVENTS.notice, refresh);
    return () => {
      offChanged();
      offNotice();
    };
  }, [refresh]);
  return [data, refresh];
}

/** A week of due times, Monday first, one column a day. */
export function WeekCalendar({ onError }: { onError: (e: unknown) => void }) {
  const { lang, t } = useI18n();
  const [start, setStart] = useState(() => weekStart(Date.now()));
  const load = useCallback(() => client.listOccurrences(start, weekStart(start + 8 * DAY_MS)), [start]);
  const [occurrences] = useScheduleData(load, onError);
  const days = Array.from({ length: 7 }, (_, i) => weekStart(start) + i * DAY_MS + 3600000 * 12);
  const dayFormat = new Intl.DateTimeFormat(lang, { weekday: 'short', month: 'short', day: 'numeric' });
  const timeFormat = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' });
  const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();
  return (
    <section className="card schedule-calendar" aria-labelledby="schedule-calendar-title">
      <div className="schedule-calendar-head">
        <h2 id="schedule-calendar-title">{t('schedule.calendar.title')}</h2>
        <div className="schedule-calendar-nav">
          <button type="button" className="button" onClick={() => setStart(weekStart(start - 3 * DAY_MS))}>
            {t('schedule.calendar.previous')}
          </button>
          <button type="button" className="button" onClick={() => setStart(weekStart(start + 10 * DAY_MS))}>
            {t('schedule.calendar.next')}
          </button>
        </div>
      </div>
      <ol className="schedule-week">
        {days.map((day) => {
          const due = (occurrences ?? []).filter((o: Occurrence) => sameDay(o.dueMs, day));
          return (
            <li key={day} className="schedule-day">
              <h3>{dayFormat.format(new Date(day))}</h3>
              {due.length === 0 && <p className="muted">{t('schedule.calendar.empty')}</p>}
              <ul>
                {due.map((o) => {
                  const paused = o.state === 'upcoming' && o.paused;
                  return (
                    <li
                      key={`${o.taskId}-${o.dueMs}`}
                      className={`schedule-occurrence color-${o.color}${paused ? ' paused' : ''}`}
                    >
                      {timeFormat.format(new Date(o.dueMs))} · {textLine(o.name)} ·{' '}
                      {paused ? t('schedule.page.paused') : t(`schedule.state.${o.state}`)}
                    </li>
                  );
                })}
              </ul>
            </li>
          );
        })}
      </ol>
    </section>
  );
}

/** The follow-ups the agent set in the open conversation, with cancel for those still waiting. */
export function ConversationFollowups({ threadId, onError }: { threadId: string | null; onError: (e: unknown) => void }) {
  const { lang, t } = useI18n();
  const load = useCallback(() => (threadId ? client.listFollowups(threadId) : Promise.resolve([])), [threadId]);
  const [followups, refresh] = useScheduleData<Followup[]>(load, onError);
  const when = new Intl.DateTimeFormat(lang, { weekday: 'short', hour: 'numeric', minute: '2-digit' });
  return (
    <section className="card schedule-followups" aria-labelledby="schedule-followups-title">
      <h2 id="schedule-followups-title">{t('schedule.followups.title')}</h2>
      {threadId === null && <p className="muted">{t('schedule.followups.noConversation')}</p>}
      {threadId !== null && followups?.length === 0 && <p className="muted">{t('schedule.followups.none')}</p>}
      <ul className="schedule-list">
        {followups?.map((f) => (
          <li key={f.id}>
            {when.format(new Date(f.dueMs))} · {t(`schedule.followups.${f.kind}`)} · {f.note} ·{' '}
            {t(`schedule.state.${f.state}`)}
            {f.state === 'waiting' && (
              <button
                type="button"
                className="button button-quiet"
                onClick={() => client.cancelFollowup(f.id).then(refresh, onError)}
              >
                {t('schedule.followups.cancel', { note: f.note })}
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

const SWITCHES = ['changeFiles', 'online', 'tools', 'mail', 'askApps'] as const;

/** The permissions a new task starts with. */
export function DefaultPermissions({ onError }: { onError: (e: unknown) => void }) {
  const { t } = useI18n();
  const [saved] = useScheduleData(client.getDefaults, onError);
  const [draft, setDraft] = useState<Permissions | null>(null);
  useEffect(() => setDraft(saved), [saved]);
  if (draft === null) return null;
  return (
    <form
      className="card form schedule-defaults"
      aria-labelledby="schedule-defaults-title"
      onSubmit={(e) => {
        e.preventDefault();
        client.setDefaults(draft).catch(onError);
      }}
    >
      <h2 id="schedule-defaults-title">{t('schedule.defaults.title')}</h2>
      <div className="check-list">
        {SWITCHES.map((key) => (
          <label key={key}>
            <input
              type="checkbox"
              checked={draft[key]}
              onChange={(e) => setDraft({ ...draft, [key]: e.target.checked })}
            />
            {t(`schedule.defaults.${key}`)}
          </label>
        ))}
      </div>
      <label className="field">
        <span className="field-label">{t('schedule.defaults.whenBlocked')}</span>
        <select
          className="select"
          value={draft.whenBlocked}
          onChange={(e) => setDraft({ ...draft, whenBlocked: e.target.value as Permissions['whenBlocked'] })}
        >
          <option value="carryOn">{t('schedule.defaults.carryOn')}</option>
          <option value="ask">{t('schedule.defaults.ask')}</option>
        </select>
      </label>
      <div className="form-actions">
        <button type="submit" className="button">
          {t('schedule.defaults.save')}
        </button>
      </div>
    </form>
  );
}
