import { useCallback, useEffect, useId, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { ProblemView } from '../components/ProblemView';
import type { RuntimeClient } from '../runtime/client';
import { formatDay } from '../units';
import type { UsageReport } from '../boundary';

export type { UsageReport } from '../boundary';

export const USAGE_DAYS = [7, 30, 90] as const;

/** Tokens and pictures per day and model, newest day first. */
export function UsagePage({ runtime }: { runtime: RuntimeClient }) {
  const { t, lang } = useI18n();
  const [days, setDays] = useState<number>(USAGE_DAYS[1]);
  const [report, setReport] = useState<UsageReport | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [asking, setAsking] = useState(false);
  const daysId = useId();

  const load = useCallback(() => {
    runtime.call('usage', { days }).then((r) => {
      setReport(r);
      setError(null);
    }, setError);
  }, [runtime, days]);
  useEffect(load, [load]);
  useEffect(() => runtime.subscribe((event) => event.type === 'usage' && load()), [runtime, load]);

  const clear = () => {
    setAsking(false);
    runtime.call('clearUsage').then(load, setError);
  };
  const number = (n: number) => n.toLocaleString(lang);
  // The local model is counted under "local", by its name when the runtime knew one.
  const modelName = (key: string) => {
    const model = report?.models[key];
    if (model?.name) return model.name;
    if (model?.place === 'computer') return t('usage.thisComputer');
    return report?.imageModels[key] ?? key;
  };
  const rows = [...(report?.days ?? [])]
    .reverse()
    .flatMap((day) => Object.entries(day.models).map(([key, counts]) => ({ date: day.date, key, counts })));

  return (
    <div className="page usage-page">
      <h1>{t('usage.title')}</h1>
      <div className="setting">
        <label htmlFor={daysId}>{t('usage.days')}</label>
        <select id={daysId} className="select" value={days} onChange={(e) => setDays(Number(e.target.value))}>
          {USAGE_DAYS.map((n) => (
            <option key={n} value={n}>
              {t('usage.lastDays', { count: n })}
            </option>
          ))}
        </select>
      </div>
      {error != null && <ProblemView error={error} />}
      {report && rows.length === 0 && <p className="muted">{t('usage.empty')}</p>}
      {rows.length > 0 && (
        <table className="usage-table">
          <thead>
            <tr>
              <th scope="col">{t('usage.day')}</th>
              <th scope="col">{t('usage.model')}</th>
              <th scope="col">{t('usage.input')}</th>
              <th scope="col">{t('usage.output')}</th>
              <th scope="col">{t('usage.images')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(({ date, key, counts }) => (
              <tr key={`${date}/${key}`}>
                <td>{date === report?.today ? t('usage.today') : formatDay(date, lang)}</td>
                <td>{modelName(key)}</td>
                <td>{number(counts.input)}</td>
                <td>{number(counts.output + counts.thinking)}</td>
                <td>{number(counts.images ?? 0)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {report && <p className="muted">{t('usage.since', { date: formatDay(report.since, lang, 'long') })}</p>}
      {asking ? (
        <div className="approval-actions" role="group" aria-label={t('usage.clearQuestion')}>
          <span>{t('usage.clearQuestion')}</span>
          <button type="button" className="button button-primary" onClick={clear}>
            {t('usage.clearYes')}
          </button>
          <button type="button" className="button" onClick={() => setAsking(false)}>
            {t('usage.clearNo')}
          </button>
        </div>
      ) : (
        <button type="button" className="button" onClick={() => setAsking(true)}>
          {t('usage.clear')}
        </button>
      )}
    </div>
  );
}
