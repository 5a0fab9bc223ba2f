import { useState } from 'react';
import { Facts } from '../components/Facts';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { reportSections, reportText } from './diagnostics';
import type { Diagnostics } from './records';

/** Puts the text on the clipboard; false when the page may not. */
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the asynchronous clipboard: a selected text field, copied as the person would.
    const field = document.createElement('textarea');
    field.value = text;
    field.setAttribute('readonly', '');
    field.style.position = 'fixed';
    field.style.opacity = '0';
    document.body.appendChild(field);
    field.select();
    const copied = document.execCommand('copy');
    field.remove();
    return copied;
  }
}

/** The runtime's diagnostics report, readable by section, and a copy of it all for a bug report. */
export function DiagnosticsSection({ runtime }: { runtime: RuntimeClient }) {
  const { lang, t } = useI18n();
  const [report, setReport] = useState<Diagnostics | null>(null);
  const [copied, setCopied] = useState<boolean | null>(null);
  const gather = useAction();

  const load = async () => {
    setCopied(null);
    const answer = await gather.run(() => runtime.call('diagnostics'));
    if (answer) setReport(answer);
  };

  return (
    <div className="diagnostics">
      <h3>{t('diagnostics.title')}</h3>
      <p className="muted">{t('diagnostics.intro')}</p>
      <div className="form-actions">
        <button type="button" disabled={gather.busy} onClick={() => void load()}>
          {gather.busy ? t('diagnostics.gathering') : report ? t('diagnostics.again') : t('diagnostics.show')}
        </button>
        {report && (
          <button type="button" onClick={() => void copyText(reportText(report)).then(setCopied)}>
            {t('diagnostics.copy')}
          </button>
        )}
        {copied !== null && (
          <span role="status" className="muted">
            {copied ? t('diagnostics.copied') : t('diagnostics.copyFailed')}
          </span>
        )}
      </div>
      <ProblemView error={gather.error} />
      {report &&
        reportSections(report, t, lang).map((section) => (
          <section key={section.title} className="diagnostics-section" aria-label={t(section.title)}>
            <h4>{t(section.title)}</h4>
            <Facts
              rows={section.lines.map((line) => [
                t(line.label),
                line.code ? <pre className="diagnostics-code">{line.value}</pre> : line.value,
              ])}
            />
          </section>
        ))}
    </div>
  );
}
