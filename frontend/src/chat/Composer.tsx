import { useId, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { composing } from '../components/keys';
import { useI18n } from '../i18n/I18nProvider';
import { formatFileSize } from '../units';
import type { Attachment } from './attachments';

interface ComposerProps {
  /** A turn is under way: the send button becomes a stop button. */
  running: boolean;
  stopping: boolean;
  /** Nothing can be sent just now (a conversation is opening or starting). */
  busy: boolean;
  attachments: readonly Attachment[];
  onAttach(files: File[]): void;
  onRemove(id: string): void;
  /** Sends the text with the attachments; false when nothing was sent. */
  onSend(text: string): boolean;
  onStop(): void;
}

/** The message box: Enter sends, Shift+Enter starts a new line; images and text files go along. */
export function Composer({ running, stopping, busy, attachments, onAttach, onRemove, onSend, onStop }: ComposerProps) {
  const { lang, t } = useI18n();
  const hintId = useId();
  const [text, setText] = useState('');
  const picker = useRef<HTMLInputElement>(null);
  const empty = text.trim() === '' && attachments.length === 0;
  const canSend = !running && !busy && !empty;

  const send = () => {
    if (canSend && onSend(text)) setText('');
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || composing(event)) return;
    event.preventDefault();
    send();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData.files);
    if (files.length === 0) return;
    event.preventDefault();
    onAttach(files);
  };

  return (
    <div className="composer">
      {attachments.length > 0 && (
        <ul className="attachments">
          {attachments.map((a) => (
            <li key={a.id} className="attachment">
              {a.kind === 'image' && <img className="attachment-thumb" src={a.content} alt="" />}
              <span className="attachment-name" title={a.name}>
                {a.name}
              </span>
              <span className="file-size">{formatFileSize(a.size, lang)}</span>
              <button
                type="button"
                className="button button-quiet"
                aria-label={t('chat.composer.remove', { name: a.name })}
                onClick={() => onRemove(a.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="composer-row">
        <button type="button" className="button" onClick={() => picker.current?.click()}>
          {t('chat.composer.attach')}
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          accept="image/png,image/jpeg,image/gif,image/webp,text/*,.md,.json,.csv,.tsv,.log,.pdf,.doc,.docx,.ppt,.pptx,.xls,.xlsx,.odt,.odp,.ods,.rtf,.epub,.hwp,.hwpx"
          onChange={(event) => {
            onAttach(Array.from(event.target.files ?? []));
            event.target.value = '';
          }}
        />
        <textarea
          className="composer-input"
          data-testid="composer-input"
          rows={3}
          value={text}
          placeholder={t('chat.composer.placeholder')}
          aria-label={t('chat.composer.label')}
          aria-describedby={hintId}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        {running ? (
          <button type="button" className="button" disabled={stopping} onClick={onStop}>
            {stopping ? t('chat.composer.stopping') : t('chat.composer.stop')}
          </button>
        ) : (
          <button
            type="button"
            className="button button-primary"
            data-testid="composer-send"
            disabled={!canSend}
            onClick={send}
          >
            {t('chat.composer.send')}
          </button>
        )}
      </div>
      <p className="composer-hint" id={hintId}>
        {t('chat.composer.hint')}
      </p>
    </div>
  );
}
