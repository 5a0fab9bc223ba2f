import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { listen } from '../bridge';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import * as client from './client';
import { ConversationFollowups, DefaultPermissions, WeekCalendar } from './ScheduleParts';
import {
  DAYS,
  EVENTS,
  REPEAT_TYPES,
  type Day,
  type Notice,
  type Repeat,
  type RepeatType,
  type Run,
  type TaskInput,
  type TaskKind,
  type TaskView,
} from './records';
import '../styles/schedule.css';

interface Lists {
  tasks: TaskView[];
  runs: Run[];
  notices: Notice[];
}

/** A local date-time input's value for the next full hour. */
function nextHourInput(now = new Date()): string {
  const d = new Date(now.getTime() + 3600000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:00`;
}

function repeatOf(type: RepeatType, every: number, days: Day[]): Repeat {
  if (type === 'hourly') return { type, every };
  if (type === 'weekly') return { type, days };
  return { type };
}

/**
 * The schedule: tasks with their next time, a form for a new one, the week's
 * calendar, recent runs, the open conversation's follow-ups, notices and the
 * permissions new tasks start with.
 */
export function SchedulePage({ threadId = null }: { threadId?: string | null }) {
  const { lang, t } = useI18n();
  const [lists, setLists] = useState<Lists | null>(null);
  const [error, setError] = useState<unknown>(null);

  const refresh = useCallback(async () => {
    try {
      const [tasks, runs, notices] = await Promise.all([client.listTasks(), client.listRuns(), client.listNotices()]);
      setLists({ tasks, runs, notices });
    } catch (e) {
      setError(e);
    }
  }, []);

  useEffect(() => {
    void refresh();
    const offChanged = listen(EVENTS.changed, () => void refresh());
    const offNotice = listen(EVENTS.notice, () => void refresh());
    return () => {
      offChanged();
      offNotice();
    };
  }, [refresh]);

  /** Runs a change and reloads the lists; false when the change was refused. */
  const act = async (action: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(e);
      return false;
    }
    await refresh();
    return true;
  };

  const time = (ms: number) =>
    new Intl.DateTimeFormat(lang, {
      weekday: 'short',
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    }).format(new Date(ms));

  return (
    <section className="page schedule-page" aria-labelledby="schedule-title">
      <h1 id="schedule-title">{t('schedule.page.title')}</h1>
      <ProblemView error={error} />
      <TaskForm onSave={(task) => act(() => client.saveTask(task))} />

      <section className="card" aria-labelledby="schedule-tasks-title">
        <h2 id="schedule-tasks-title">{t('schedule.page.tasks')}</h2>
        {lists && lists.tasks.length === 0 && <p className="muted">{t('schedule.page.noTasks')}</p>}
        <ul className="schedule-tasks">
          {lists?.tasks.map((task) => (
            <li key={task.id} className={`schedule-task color-${task.color}`}>
              <strong className="schedule-task-name">{textLine(task.name)}</strong>
              <span className="muted schedule-task-next">
                {task.paused
                  ? t('schedule.page.paused')
                  : task.nextMs === null
                    ? t('schedule.page.noNext')
                    : t('schedule.page.next', { when: time(task.nextMs) })}
              </span>
              <div className="schedule-actions">
                <button type="button" className="button" onClick={() => act(() => client.runNow(task.id))}>
                  {t('schedule.page.runNow', { name: textLine(task.name) })}
                </button>
                <button
                  type="button"
                  className="button"
                  onClick={() => act(() => client.pauseTask(task.id, !task.paused))}
                >
                  {task.paused
                    ? t('schedule.page.resume', { name: textLine(task.name) })
                    : t('schedule.page.pause', { name: textLine(task.name) })}
                </button>
                <button
                  type="button"
                  className="button button-quiet"
                  onClick={() => act(() => client.deleteTask(task.id))}
                >
                  {t('schedule.page.delete', { name: textLine(task.name) })}
                </button>
              </div>
            </li>
          ))}
        </ul>
      </section>

      <WeekCalendar onError={setError} />

      <section className="card" aria-labelledby="schedule-runs-title">
        <h2 id="schedule-runs-title">{t('schedule.page.runs')}</h2>
        {lists && lists.runs.length === 0 && <p className="muted">{t('schedule.page.noRuns')}</p>}
        <ul className="schedule-list schedule-runs">
          {lists?.runs.slice(0, 20).map((run) => (
            <li key={run.id}>
              {time(run.dueMs)} · {textLine(run.name)} · {t(`schedule.state.${run.state}`)}
              {run.summary && <span className="muted"> · {run.summary}</span>}
            </li>
          ))}
        </ul>
      </section>

      <ConversationFollowups threadId={threadId} onError={setError} />

      <section className="card" aria-labelledby="schedule-notices-title">
        <h2 id="schedule-notices-title">{t('schedule.page.notices')}</h2>
        {lists && lists.notices.length === 0 && <p className="muted">{t('schedule.page.noNotices')}</p>}
        <ul className="schedule-list schedule-notices">
          {lists?.notices.map((notice) => (
            <li key={notice.id} className={notice.read ? 'muted' : undefined}>
              {time(notice.atMs)} · {t(`schedule.notice.${notice.kind}`)} · {notice.note}
              {notice.summary && ` · ${notice.summary}`}
            </li>
          ))}
        </ul>
        {lists && lists.notices.some((n) => !n.read) && (
          <div className="form-actions">
            <button type="button" className="button" onClick={() => act(client.markAllRead)}>
              {t('schedule.page.markRead')}
            </button>
          </div>
        )}
      </section>

      <DefaultPermissions onError={setError} />
    </section>
  );
}

/**
 * The form for a new task. One save at a time: a second press while the
 * first is on its way would make the same task twice. A saved task empties
 * the form for the next one; a refused one stays to be corrected.
 */
function TaskForm({ onSave }: { onSave: (task: TaskInput) => Promise<boolean> }) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [kind, setKind] = useState<TaskKind>('run');
  const [start, setStart] = useState(() => nextHourInput());
  const [type, setType] = useState<RepeatType>('once');
  const [every, setEvery] = useState(1);
  const [days, setDays] = useState<Day[]>([]);
  const [saving, setSaving] = useState(false);
  // Two presses can come before the page shows the button disabled.
  const inFlight = useRef(false);

  const reset = () => {
    setName('');
    setPrompt('');
    setKind('run');
    setStart(nextHourInput());
    setType('once');
    setEvery(1);
    setDays([]);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    try {
      if (await onSave({ name, prompt, kind, schedule: { start, repeat: repeatOf(type, every, days) } })) reset();
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  return (
    <form className="card form schedule-form" onSubmit={submit} aria-labelledby="schedule-form-title">
      <h2 id="schedule-form-title">{t('schedule.form.title')}</h2>
      <label className="field">
        <span className="field-label">{t('schedule.form.name')}</span>
        <input className="text-input" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">{t('schedule.form.prompt')}</span>
        <textarea className="text-input" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      </label>
      <div className="schedule-form-row">
        <label className="field">
          <span className="field-label">{t('schedule.form.kind')}</span>
          <select className="select" value={kind} onChange={(e) => setKind(e.target.value as TaskKind)}>
            <option value="run">{t('schedule.form.kindRun')}</option>
            <option value="remind">{t('schedule.form.kindRemind')}</option>
          </select>
        </label>
        <label className="field">
          <span className="field-label">{t('schedule.form.start')}</span>
          <input className="text-input" type="datetime-local" value={start} onChange={(e) => setStart(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">{t('schedule.form.repeat')}</span>
          <select className="select" value={type} onChange={(e) => setType(e.target.value as RepeatType)}>
            {REPEAT_TYPES.map((r) => (
              <option key={r} value={r}>
                {t(`schedule.repeat.${r}`)}
              </option>
            ))}
          </select>
        </label>
        {type === 'hourly' && (
          <label className="field">
            <span className="field-label">{t('schedule.form.every')}</span>
            <input
              className="text-input"
              type="number"
              min={1}
              max={168}
              value={every}
              onChange={(e) => setEvery(Number(e.target.value))}
            />
          </label>
        )}
      </div>
      {type === 'weekly' && (
        <fieldset>
          <legend>{t('schedule.form.days')}</legend>
          <div className="choices">
            {DAYS.map((day) => (
              <label key={day}>
                <input
                  type="checkbox"
                  checked={days.includes(day)}
                  onChange={(e) => setDays(e.target.checked ? [...days, day] : days.filter((d) => d !== day))}
                />
                {t(`schedule.day.${day}`)}
              </label>
            ))}
          </div>
        </fieldset>
      )}
      <div className="form-actions">
        <button type="submit" className="button button-primary" disabled={saving} aria-busy={saving}>
          {t('schedule.form.save')}
        </button>
      </div>
    </form>
  );
}
