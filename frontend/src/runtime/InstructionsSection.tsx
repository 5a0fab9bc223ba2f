import { useEffect, useId, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { formatFileSize } from '../units';
import type { RuntimeClient } from './client';

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * The person's standing instructions for the agent (its AGENTS.md), which
 * every new conversation starts with. The runtime holds the limit and
 * refuses a longer text; the page only shows how long it is.
 */
export function InstructionsSection({ runtime }: { runtime: RuntimeClient }) {
  const { t, lang } = useI18n();
  const id = useId();
  const [saved, setSaved] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [done, setDone] = useState(false);
  const load = useAction();
  const save = useAction();

  useEffect(() => {
    void load
      .run(() => runtime.call('instructions'))
      .then((answer) => {
        if (typeof answer !== 'string') return;
        setSaved(answer);
        setText(answer);
      });
  }, [runtime, load.run]);

  const submit = async () => {
    setDone(false);
    if ((await save.run(() => runtime.call('saveInstructions', { text }))) === undefined) return;
    setSaved(text);
    setDone(true);
  };

  return (
    <div className="instructions">
      <label htmlFor={id}>{t('instructions.label')}</label>
      <p className="muted">{t('instructions.hint')}</p>
      <textarea
        id={id}
        className="text-input instructions-text"
        rows={8}
        value={text}
        disabled={saved === null}
        placeholder={t('instructions.placeholder')}
        onChange={(e) => {
          setText(e.target.value);
          setDone(false);
        }}
      />
      <div className="field-row">
        <button
          type="button"
          className="button button-primary"
          disabled={saved === null || save.busy || text === saved}
          onClick={() => void submit()}
        >
          {t('instructions.save')}
        </button>
        <span className="muted">{t('instructions.size', { size: formatFileSize(utf8Length(text), lang) })}</span>
        {done && (
          <span className="muted" role="status">
            {t('instructions.saved')}
          </span>
        )}
      </div>
      <ProblemView error={load.error ?? save.error} />
    </div>
  );
}
