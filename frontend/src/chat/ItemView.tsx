import { memo, useEffect, useMemo, useState } from 'react';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { withoutControls as plain } from './display';
import type { AfterNote, ChatItem, FileChange } from './items';
import type { ModelOption } from './engine';
import { madeFiles, type MadeFile } from './madeFiles';
import { Markdown } from './Markdown';
import { serverPart, toolPart } from './serverParts';
import { TurnFailureNote, type StartModel } from './TurnFailureNote';
import { UserText } from './UserText';
import { formatFileSize } from '../units';

/** Only images the page itself encoded are shown; a stored message may name anything. */
const isInlineImage = (url: string) => /^data:image\/(png|jpeg|gif|webp);base64,/i.test(url);

function StatusBadge({ status, exitCode, awaiting }: { status: string; exitCode?: number | null; awaiting?: boolean }) {
  const { t } = useI18n();
  if (status === 'inProgress' && awaiting)
    return <span className="badge badge-attention">{t('chat.item.awaiting')}</span>;
  if (status === 'inProgress') return <span className="badge badge-running">{t('chat.item.running')}</span>;
  if (status === 'declined') return <span className="badge badge-muted">{t('chat.item.declined')}</span>;
  if (status === 'failed' || (exitCode != null && exitCode !== 0)) {
    return (
      <span className="badge badge-failed">
        {exitCode != null ? t('chat.item.exitCode', { code: exitCode }) : t('chat.item.failed')}
      </span>
    );
  }
  return null;
}

function changeText(change: FileChange, t: Translate): string {
  if (change.movedTo) return t('chat.item.change.move', { path: change.movedTo });
  return ['add', 'delete', 'update'].includes(change.change) ? t(`chat.item.change.${change.change}`) : change.change;
}

export function FileChanges({ changes }: { changes: readonly FileChange[] }) {
  const { t } = useI18n();
  return (
    <ul className="file-changes">
      {changes.map((change, i) => (
        <li key={`${change.path}:${i}`}>
          <details>
            <summary>
              <code>{change.path}</code> <span className="muted">{changeText(change, t)}</span>
            </summary>
            {change.diff && <pre className="output diff">{plain(change.diff)}</pre>}
          </details>
        </li>
      ))}
    </ul>
  );
}

/** Loads the preview of a saved picture as a data address; null when there is none. */
export type LoadPreview = (path: string) => Promise<string | null>;

/** A saved picture's preview, shown once it has loaded. */
function SavedPreview({ path, load }: { path: string; load: LoadPreview }) {
  const { t } = useI18n();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    load(path).then(
      (answer) => live && answer !== null && isInlineImage(answer) && setUrl(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [path, load]);
  return url ? <img className="tool-image" src={url} alt={t('chat.item.madeImage')} /> : null;
}

/** The pages and pictures an item left in the conversation's folder, each offered to open. */
function MadeFiles({ files, onOpen }: { files: readonly MadeFile[]; onOpen(file: MadeFile): void }) {
  const { t } = useI18n();
  if (files.length === 0) return null;
  return (
    <ul className="item made-files" aria-label={t('chat.files.label')}>
      {files.map((file) => (
        <li key={file.path}>
          <button type="button" className="button made-file" title={file.path} onClick={() => onOpen(file)}>
            {t(file.kind === 'page' ? 'chat.files.openPage' : 'chat.files.showPicture', { name: file.name })}
          </button>
        </li>
      ))}
    </ul>
  );
}

/**
 * One item of a conversation; drawn again only when the item itself changed.
 * `awaiting`: a question about it waits for the person's answer.
 */
export const ItemView = memo(function ItemView({
  item,
  loadPreview,
  awaiting = false,
  model = null,
  folder = null,
  onOpenFile,
  startModel,
  sendAgain,
  followed,
}: {
  item: ChatItem;
  loadPreview?: LoadPreview;
  awaiting?: boolean;
  /** For a failed turn's note: the model the conversation uses, whose state may say why. */
  model?: ModelOption | null;
  /** The conversation's folder, whose pages and pictures the item offers to open. */
  folder?: string | null;
  onOpenFile?: (file: MadeFile) => void;
  /** For a failed turn's note while the model on this computer is stopped. */
  startModel?: StartModel;
  /** For the failed turn's note at the end of the conversation: sends its question again. */
  sendAgain?: () => void;
  /** For a failed turn's note the person wrote again after: what they wrote. */
  followed?: AfterNote;
}) {
  const { t, lang } = useI18n();
  const files = useMemo(() => (onOpenFile ? madeFiles(item, folder) : []), [item, folder, onOpenFile]);
  const made = onOpenFile && <MadeFiles files={files} onOpen={onOpenFile} />;
  switch (item.kind) {
    case 'user':
      return (
        <div className="item item-user" data-testid="user-message">
          {item.text && <UserText text={item.text} />}
          {item.files.length > 0 && (
            <ul className="attachments sent-files">
              {item.files.map((file, i) => (
                <li key={i} className="attachment">
                  <span className="attachment-name" title={plain(file.name)}>
                    {plain(file.name)}
                  </span>
                  {file.size !== null && <span className="file-size">{formatFileSize(file.size, lang)}</span>}
                </li>
              ))}
            </ul>
          )}
          {item.images.filter(isInlineImage).map((url, i) => (
            <img key={i} className="user-image" src={url} alt={t('chat.item.image')} />
          ))}
        </div>
      );
    case 'agent':
      return (
        <div className="item item-agent" data-testid="agent-message">
          <Markdown source={item.text} streaming={!item.done} />
        </div>
      );
    case 'reasoning': {
      const words = (item.summary.some((s) => s.trim()) ? item.summary : item.content)
        .filter((s) => s.trim())
        .join('\n\n');
      if (!words) return null;
      return (
        <details className="item item-reasoning">
          <summary>{t('chat.item.thinking')}</summary>
          <Markdown source={words} streaming={!item.done} />
        </details>
      );
    }
    case 'plan':
      return (
        <div className="item item-plan">
          <p className="item-title">{t('chat.item.plan')}</p>
          <Markdown source={item.text} streaming={!item.done} />
        </div>
      );
    case 'command':
      return (
        <>
          <details className="item item-step" open={item.status === 'inProgress' || undefined}>
            <summary>
              <span className="step-label">{t('chat.item.command')}</span>
              <code className="step-command">{plain(item.command)}</code>
              <StatusBadge status={item.status} exitCode={item.exitCode} awaiting={awaiting} />
            </summary>
            {item.cwd && <p className="muted step-detail">{t('chat.approval.cwd', { folder: item.cwd })}</p>}
            {item.output && <pre className="output">{plain(item.output)}</pre>}
          </details>
          {made}
        </>
      );
    case 'fileChange':
      return (
        <>
          <details className="item item-step" open={item.status === 'inProgress' || undefined}>
            <summary>
              <span className="step-label">{t('chat.item.fileChange', { count: item.changes.length })}</span>
              <StatusBadge status={item.status} awaiting={awaiting} />
            </summary>
            <FileChanges changes={item.changes} />
            {item.output && <pre className="output">{plain(item.output)}</pre>}
          </details>
          {made}
        </>
      );
    case 'tool':
      return (
        <>
          <details className="item item-step">
            <summary>
              <span className="step-label">{t('chat.item.tool')}</span>
              <span className="step-command step-tool">
                {item.server
                  ? `${serverPart(item.server, t)} · ${toolPart(item.server, item.tool, t)}`
                  : toolPart(null, item.tool, t)}
              </span>
              <StatusBadge status={item.status} />
            </summary>
            {item.progress && <p className="muted step-detail">{plain(item.progress)}</p>}
            {item.arguments && (
              <>
                <p className="step-heading">{t('chat.item.arguments')}</p>
                <pre className="output">{plain(item.arguments)}</pre>
              </>
            )}
            {item.result && (
              <>
                <p className="step-heading">{t('chat.item.result')}</p>
                <pre className="output">{plain(item.result)}</pre>
              </>
            )}
            {item.error && <p className="error-text">{t('chat.item.toolError', { message: plain(item.error) })}</p>}
          </details>
          {(item.images ?? []).some(isInlineImage) ? (
            <div className="item tool-images" data-testid="tool-images">
              {(item.images ?? []).filter(isInlineImage).map((url, i) => (
                <img key={i} className="tool-image" src={url} alt={t('chat.item.madeImage')} />
              ))}
            </div>
          ) : (
            loadPreview &&
            (item.saved ?? []).length > 0 && (
              <div className="item tool-images" data-testid="tool-images">
                {(item.saved ?? []).map((path) => (
                  <SavedPreview key={path} path={path} load={loadPreview} />
                ))}
              </div>
            )
          )}
        </>
      );
    case 'webSearch':
      return <p className="item item-quiet">{t('chat.item.webSearch', { query: plain(item.query) })}</p>;
    case 'toolDown':
      return (
        <p className="item item-note item-note-failed" data-testid="tool-down">
          {t(item.late ? 'chat.note.toolLate' : 'chat.note.toolDown', { part: serverPart(item.server, t) })}
        </p>
      );
    case 'note':
      if (item.tone === 'failed')
        return (
          <TurnFailureNote
            message={item.message && plain(item.message)}
            model={model}
            startModel={startModel}
            sendAgain={sendAgain}
            followed={followed}
          />
        );
      return (
        <p className={['exited', 'cutOff'].includes(item.tone) ? 'item item-note item-note-failed' : 'item item-note'}>
          {t(`chat.note.${item.tone}`)}
        </p>
      );
  }
});
