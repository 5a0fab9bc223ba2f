import { useCallback, useEffect, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { invokeShell } from '../bridge';
import type { RuntimeClient } from '../runtime/client';
import { formatLocalTime } from '../units';
import type { ImageItem } from '../boundary';

/** One picture of the library, as "mediaLibrary" lists it. */
export type { ImageItem } from '../boundary';

/** Only data addresses of pictures are ever put into an image. */
const isPicture = (url: unknown): url is string =>
  typeof url === 'string' && /^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/=]*$/.test(url);

function Thumb({ runtime, item, onOpen }: { runtime: RuntimeClient; item: ImageItem; onOpen(): void }) {
  const { t } = useI18n();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    runtime.call('mediaThumb', { path: item.path }).then(
      (answer) => live && isPicture(answer?.url) && setUrl(answer.url),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [runtime, item.path]);
  return (
    <li className="image-tile">
      <button
        type="button"
        className="image-open"
        onClick={onOpen}
        title={item.prompt ? textLine(item.prompt, 200) : undefined}
      >
        {url ? (
          <img src={url} alt={item.prompt ?? t('images.untitled')} />
        ) : (
          <span className="muted">{t('images.loading')}</span>
        )}
      </button>
    </li>
  );
}

function FullView({ runtime, item, onClose }: { runtime: RuntimeClient; item: ImageItem; onClose(): void }) {
  const { lang, t } = useI18n();
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const saving = useAction();
  useEffect(() => {
    runtime
      .call('mediaFile', { path: item.path })
      .then(
        (answer) => (isPicture(answer?.url) ? setUrl(answer.url) : setError(new Error(t('images.unreadable')))),
        setError,
      );
  }, [runtime, item.path, t]);
  const save = async () => {
    const to = await saving.run(() => invokeShell('save_media', { path: item.path }));
    if (to) setSaved(to);
  };
  return (
    <section className="card image-full" aria-label={t('images.full')}>
      {url && <img src={url} alt={item.prompt ?? t('images.untitled')} />}
      {item.prompt && <p className="image-prompt">{item.prompt}</p>}
      <p className="muted">
        {[
          item.model,
          item.width && item.height ? `${item.width} × ${item.height}` : null,
          formatLocalTime(item.created, lang),
        ]
          .filter(Boolean)
          .join(' · ')}
      </p>
      <div className="approval-actions">
        <button type="button" className="button button-primary" disabled={saving.busy} onClick={() => void save()}>
          {t('images.save')}
        </button>
        <button type="button" className="button" onClick={onClose}>
          {t('images.close')}
        </button>
      </div>
      {saved && (
        <p className="muted" role="status">
          {t('images.saved', { path: saved })}
        </p>
      )}
      <ProblemView error={error} />
      <ProblemView error={saving.error} />
    </section>
  );
}

/** The pictures the agent made, newest first, a page at a time. */
export function ImagesPage({ runtime }: { runtime: RuntimeClient }) {
  const { t } = useI18n();
  const [items, setItems] = useState<ImageItem[]>([]);
  const [more, setMore] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [open, setOpen] = useState<ImageItem | null>(null);

  const load = useCallback(
    (after: ImageItem | null) => {
      const params = after ? { before: after.created, beforeId: after.id } : {};
      runtime.call('mediaLibrary', params).then((page) => {
        setItems((current) => (after ? [...current, ...page.items] : page.items));
        setMore(page.more);
      }, setError);
    },
    [runtime],
  );
  useEffect(() => load(null), [load]);

  return (
    <div className="page images-page">
      <h1>{t('images.title')}</h1>
      {error != null && <ProblemView error={error} />}
      {open && <FullView runtime={runtime} item={open} onClose={() => setOpen(null)} />}
      {items.length === 0 && error == null ? (
        <p className="muted">{t('images.empty')}</p>
      ) : (
        <ul className="image-grid" aria-label={t('images.title')}>
          {items.map((item) => (
            <Thumb key={item.id} runtime={runtime} item={item} onOpen={() => setOpen(item)} />
          ))}
        </ul>
      )}
      {more && (
        <button type="button" className="button" onClick={() => load(items[items.length - 1] ?? null)}>
          {t('images.more')}
        </button>
      )}
    </div>
  );
}
