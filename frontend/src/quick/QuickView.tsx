import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { closeQuickAsk, submitQuickAsk } from '../commands';
import { composing } from '../components/keys';
import { useT } from '../i18n/I18nProvider';
import { errorMessage } from '../problem';

/** The quick-ask box: Enter hands the question to the main window, Esc closes. */
export function QuickView() {
  const t = useT();
  const hintId = useId();
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);

  // The window is hidden and shown again rather than reloaded: focus the field each time.
  useEffect(() => {
    const focus = () => input.current?.focus();
    focus();
    window.addEventListener('focus', focus);
    return () => window.removeEventListener('focus', focus);
  }, []);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || composing(event)) return;
      event.preventDefault();
      setError(null);
      void closeQuickAsk().catch(() => {});
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const submit = async () => {
    if (busy.current) return;
    busy.current = true;
    const question = text;
    try {
      await submitQuickAsk(question);
      setError(null);
      // A blank question changes nothing; a sent one leaves an empty box for next time.
      if (question.trim() !== '') setText('');
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      busy.current = false;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || composing(event)) return;
    event.preventDefault();
    void submit();
  };

  return (
    <div className="quick">
      <input
        ref={input}
        className="quick-input"
        type="text"
        value={text}
        placeholder={t('quick.placeholder')}
        aria-label={t('quick.label')}
        aria-describedby={hintId}
        aria-invalid={error !== null}
        autoComplete="off"
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {error !== null ? (
        <p className="quick-error" role="alert" id={hintId}>
          {error}
        </p>
      ) : (
        <p className="quick-hint" id={hintId}>
          {t('quick.hint')}
        </p>
      )}
    </div>
  );
}
