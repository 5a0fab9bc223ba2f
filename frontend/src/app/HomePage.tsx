import { revealPath } from '../commands';
import type { DropFailure, DroppedFile } from '../drops';
import { isDropRefusal } from '../drops';
import { useI18n } from '../i18n/I18nProvider';
import { formatFileSize } from '../units';

interface HomeProps {
  question: string | null;
  onDismissQuestion(): void;
  files: readonly DroppedFile[];
  failures: readonly DropFailure[];
  onRemoveFile(path: string): void;
  onDismissFailures(): void;
}

/** The start page, holding what waits for a conversation: a quick-ask question and dropped files. */
export function HomePage({ question, onDismissQuestion, files, failures, onRemoveFile, onDismissFailures }: HomeProps) {
  const { lang, t } = useI18n();
  return (
    <div className="page">
      <h1>{t('home.title')}</h1>
      <p className="lead">{t('home.intro')}</p>

      {question !== null && (
        <section className="card" aria-labelledby="home-question">
          <h2 id="home-question">{t('home.question.title')}</h2>
          <p className="muted">{t('home.question.body')}</p>
          <blockquote className="question">{question}</blockquote>
          <button type="button" className="button" onClick={onDismissQuestion}>
            {t('home.dismiss')}
          </button>
        </section>
      )}

      {failures.length > 0 && (
        <div className="notice" role="alert">
          <ul>
            {failures.map((failure) => (
              <li key={failure.path}>
                {t('drop.failed', {
                  name: failure.name,
                  reason: isDropRefusal(failure.reason) ? t(`drop.reason.${failure.reason}`) : failure.reason,
                })}
              </li>
            ))}
          </ul>
          <button type="button" className="button button-quiet" onClick={onDismissFailures}>
            {t('home.dismiss')}
          </button>
        </div>
      )}

      {files.length > 0 && (
        <section className="card" aria-labelledby="home-files">
          <h2 id="home-files">{t('home.files.title')}</h2>
          <p className="muted">{t('home.files.body')}</p>
          <ul className="file-list">
            {files.map((file) => (
              <li key={file.path} className="file-row">
                <span className="file-name" title={file.path}>
                  {file.name}
                </span>
                <span className="file-size">{formatFileSize(file.bytes.byteLength, lang)}</span>
                <button type="button" className="button button-quiet" onClick={() => void revealPath(file.path).catch(() => {})}>
                  {t('home.files.reveal')}
                </button>
                <button
                  type="button"
                  className="button button-quiet"
                  aria-label={t('home.files.removeNamed', { name: file.name })}
                  onClick={() => onRemoveFile(file.path)}
                >
                  {t('home.files.remove')}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
