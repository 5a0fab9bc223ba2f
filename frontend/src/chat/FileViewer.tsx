import { useEffect, useId, useRef, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { AgentPageFrame } from './AgentPageFrame';
import { refusalReason, UnreadableFile, type AgentFiles, type ShownPicture } from './agentFiles';
import type { MadeFile } from './madeFiles';

type Shown = { kind: 'page'; html: string } | { kind: 'picture'; picture: ShownPicture };

/** A page or picture of the conversation's folder, over the conversation; Escape or Close ends it. */
export function FileViewer({
  files,
  folder,
  file,
  onClose,
}: {
  files: AgentFiles;
  folder: string;
  file: MadeFile;
  onClose(): void;
}) {
  const { t } = useI18n();
  const titleId = useId();
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const saving = useAction();
  const closeRef = useRef<HTMLButtonElement>(null);
  const reason = refusalReason(error);
  // With a reason of its own below, the headline only says the file can't be
  // shown: the refusal's general sentence would say it isn't a page at all.
  const headline =
    error instanceof UnreadableFile
      ? new Error(t('chat.files.unreadable'))
      : reason
        ? new Error(t('chat.files.cantShow', { name: file.name }))
        : error;

  useEffect(() => {
    let live = true;
    setShown(null);
    setError(null);
    setSaved(null);
    const read: Promise<Shown> =
      file.kind === 'page'
        ? files.page(folder, file.path).then((html) => ({ kind: 'page', html }))
        : files.picture(folder, file.path).then((picture) => ({ kind: 'picture', picture }));
    read.then(
      (next) => live && setShown(next),
      (failure: unknown) => live && setError(failure),
    );
    return () => {
      live = false;
    };
  }, [files, folder, file.path, file.kind]);

  useEffect(() => closeRef.current?.focus(), []);

  const save = async () => {
    if (shown?.kind !== 'picture') return;
    // The last outcome goes: a failure under an earlier "Saved to" would read as both.
    setSaved(null);
    const to = await saving.run(() => files.save(folder, file.path, shown.picture.library));
    if (to) setSaved(to);
  };

  return (
    <div className="file-viewer-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <section
        className="card file-viewer"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={(e) => e.key === 'Escape' && onClose()}
      >
        <header className="file-viewer-header">
          <h2 id={titleId}>{file.name}</h2>
          {shown?.kind === 'picture' && (
            <button type="button" className="button" disabled={saving.busy} onClick={() => void save()}>
              {t('chat.files.save')}
            </button>
          )}
          <button type="button" className="button" ref={closeRef} onClick={onClose}>
            {t('chat.files.close')}
          </button>
        </header>
        {saved && (
          <p className="muted" role="status">
            {t('chat.files.saved', { path: saved })}
          </p>
        )}
        <ProblemView error={saving.error} />
        <ProblemView error={headline} />
        {reason && <p className="refusal-reason">{t(`chat.files.reason.${reason}`)}</p>}
        {shown === null && error === null && <p className="muted">{t('chat.files.opening')}</p>}
        <div className="file-viewer-body">
          {shown?.kind === 'page' && (
            <AgentPageFrame key={file.path} html={shown.html} title={file.name} onEscape={onClose} />
          )}
          {shown?.kind === 'picture' && (
            <img
              className="file-viewer-picture"
              src={shown.picture.url}
              alt={t('chat.files.pictureAlt', { name: file.name })}
            />
          )}
        </div>
      </section>
    </div>
  );
}
