import { useEffect, useRef, useState } from 'react';
import { listen } from '../bridge';
import { EVENTS } from '../contract';
import { useI18n } from '../i18n/I18nProvider';
import { createRuntimeClient } from '../runtime/client';
import { createStatusStore, startStatusFeed } from '../runtime/statusStore';
import { HomePage } from './HomePage';
import { SettingsPage } from './SettingsPage';
import { StatusBar } from './StatusBar';
import { useDroppedFiles } from './useDroppedFiles';

/** The pages that exist so far, in navigation order. */
const PAGES = ['home', 'settings'] as const;
type Page = (typeof PAGES)[number];

/** The main window: header with navigation, the current page, and the status bar. */
export function App() {
  const { lang, t } = useI18n();
  const [page, setPage] = useState<Page>('home');
  const [question, setQuestion] = useState<string | null>(null);
  const drops = useDroppedFiles();
  const mainRef = useRef<HTMLElement>(null);

  const langRef = useRef(lang);
  langRef.current = lang;
  const [store] = useState(createStatusStore);
  useEffect(() => startStatusFeed(store, createRuntimeClient(() => langRef.current)), [store]);

  // A quick-ask question waits here for the conversation page.
  useEffect(
    () =>
      listen<unknown>(EVENTS.quickAsk, (payload) => {
        if (typeof payload !== 'string' || payload === '') return;
        setQuestion(payload);
        setPage('home');
      }),
    [],
  );

  const go = (next: Page) => {
    setPage(next);
    mainRef.current?.focus();
  };

  return (
    <div className="app">
      <header className="app-header">
        <span className="brand">{t('app.name')}</span>
        <nav aria-label={t('app.nav.label')}>
          <ul className="nav">
            {PAGES.map((name) => (
              <li key={name}>
                <button
                  type="button"
                  className="nav-item"
                  aria-current={page === name ? 'page' : undefined}
                  onClick={() => go(name)}
                >
                  {t(`app.nav.${name}`)}
                </button>
              </li>
            ))}
          </ul>
        </nav>
      </header>

      <main className="app-main" ref={mainRef} tabIndex={-1}>
        {page === 'home' ? (
          <HomePage
            question={question}
            onDismissQuestion={() => setQuestion(null)}
            files={drops.files}
            failures={drops.failures}
            onRemoveFile={drops.remove}
            onDismissFailures={drops.dismissFailures}
          />
        ) : (
          <SettingsPage />
        )}
      </main>

      <StatusBar store={store} />

      {drops.dragging && (
        <div className="drop-overlay" aria-hidden="true">
          <p>{t('drop.overlay')}</p>
        </div>
      )}
    </div>
  );
}
