import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { listen } from '../bridge';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';
import { ConversationFollowups, DefaultPermissions, WeekCalendar } from './ScheduleParts';
import { DAYS, EVENTS, REPEAT_TYPES, type Day, type Notice, type Repeat, type RepeatType, type Run, type TaskInput, type TaskKind, type TaskView } from './records';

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

  const act = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      await refresh();
    } catch (e) {
      setError(e);
    }
  };

  const time = (ms: number) =>
    new Intl.DateTimeFormat(lang, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(
      new Date(ms),
    );

  return (
    <section className="schedule-page" aria-labelledby="schedule-title">
      <h1 id="schedule-title">{t('schedule.page.title')}</h1>
      <ProblemView error={error} />
      <TaskForm onSave={(task) => act(() => client.saveTask(task))} />

      <h2>{t('schedule.page.tasks')}</h2>
      {lists && lists.tasks.length === 0 && <p className="muted">{t('schedule.page.noTasks')}</p>}
      <ul className="schedule-tasks">
        {lists?.tasks.map((task) => (
          <li key={task.id} className={`schedule-task color-${task.color}`}>
            <strong>{task.name}</strong>{' '}
            <span className="muted">
              {task.paused
                ? t('schedule.page.paused')
                : task.nextMs === null
                  ? t('schedule.page.noNext')
                  : t('schedule.page.next', { when: time(task.nextMs) })}
            </span>
            <div className="schedule-actions">
              <button type="button" onClick={() => act(() => client.runNow(task.id))}>
                {t('schedule.page.runNow', { name: task.name })}
              </button>
              <button type="button" onClick={() => act(() => client.pauseTask(task.id, !task.paused))}>
                {task.paused ? t('schedule.page.resume', { name: task.name }) : t('schedule.page.pause', { name: task.name })}
              </button>
              <button type="button" onClick={() => act(() => client.deleteTask(task.id))}>
                {t('schedule.page.delete', { name: task.name })}
              </button>
            </div>
          </li>
        ))}
      </ul>

      <WeekCalendar onError={setError} />

      <h2>{t('schedule.page.runs')}</h2>
      {lists && lists.runs.length === 0 && <p className="muted">{t('schedule.page.noRuns')}</p>}
      <ul className="schedule-runs">
        {lists?.runs.slice(0, 20).map((run) => (
          <li key={run.id}>
            {time(run.dueMs)} · {run.name} · {t(`schedule.state.${run.state}`)}
            {run.summary && <span className="muted"> · {run.summary}</span>}
          </li>
        ))}
      </ul>

      <ConversationFollowups threadId={threadId} onError={setError} />

      <h2>{t('schedule.page.notices')}</h2>
      {lists && lists.notices.length === 0 && <p className="muted">{t('schedule.page.noNotices')}</p>}
      {lists && lists.notices.some((n) => !n.read) && (
        <button type="button" onClick={() => act(client.markAllRead)}>
          {t('schedule.page.markRead')}
        </button>
      )}
      <ul className="schedule-notices">
        {lists?.notices.map((notice) => (
          <li key={notice.id} className={notice.read ? 'muted' : undefined}>
            {time(notice.atMs)} · {t(`schedule.notice.${notice.kind}`)} · {notice.note}
            {notice.summary && ` · ${notice.summary}`}
          </li>
        ))}
      </ul>

      <DefaultPermissions onError={setError} />
    </section>
  );
}

function TaskForm({ onSave }: { onSave: (task: TaskInput) => Promise<void> }) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [prompt, setPrompt] = useState('');
  const [kind, setKind] = useState<TaskKind>('run');
  const [start, setStart] = useState(() => nextHourInput());
  const [type, setType] = useState<RepeatType>('once');
  const [every, setEvery] = useState(1);
  const [days, setDays] = useState<Day[]>([]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    await onSave({ name, prompt, kind, schedule: { start, repeat: repeatOf(type, every, days) } });
  };

  return (
    <form className="setting schedule-form" onSubmit={submit} aria-label={t('schedule.form.title')}>
      <label>
        {t('schedule.form.name')}
        <input value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        {t('schedule.form.prompt')}
        <textarea value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      </label>
      <label>
        {t('schedule.form.kind')}
        <select value={kind} onChange={(e) => setKind(e.target.value as TaskKind)}>
          <option value="run">{t('schedule.form.kindRun')}</option>
          <option value="remind">{t('schedule.form.kindRemind')}</option>
        </select>
      </label>
      <label>
        {t('schedule.form.start')}
        <input type="datetime-local" value={start} onChange={(e) => setStart(e.target.value)} />
      </label>
      <label>
        {t('schedule.form.repeat')}
        <select value={type} onChange={(e) => setType(e.target.value as RepeatType)}>
          {REPEAT_TYPES.map((r) => (
            <option key={r} value={r}>
              {t(`schedule.repeat.${r}`)}
            </option>
          ))}
        </select>
      </label>
      {type === 'hourly' && (
        <label>
          {t('schedule.form.every')}
          <input type="number" min={1} max={168} value={every} onChange={(e) => setEvery(Number(e.target.value))} />
        </label>
      )}
      {type === 'weekly' && (
        <fieldset>
          <legend>{t('schedule.form.days')}</legend>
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
        </fieldset>
      )}
      <button type="submit">{t('schedule.form.save')}</button>
    </form>
  );
}
