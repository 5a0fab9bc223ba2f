import { useT } from '../i18n/I18nProvider';

/** What a window shows when it opened without the shell's bridge: nothing on it could work. */
export function NoBridgePage() {
  const t = useT();
  return (
    <main className="page no-bridge">
      <h1>{t('app.noBridge.title')}</h1>
      <p className="lead">{t('app.noBridge.body')}</p>
    </main>
  );
}
