import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { NoBridgePage } from './app/NoBridgePage';
import { hasBackend, installBackend } from './bridge';
import { isCatalogLoaded, loadCatalog } from './i18n/catalogs';
import { I18nProvider } from './i18n/I18nProvider';
import { initialLanguage } from './i18n/language';
import { QuickView } from './quick/QuickView';
import './styles/app.css';
import './styles/runtime.css';
import './styles/mail.css';

// One bundle, two windows: index.html is the main window, index.html?view=quick the quick-ask box.
const quick = new URLSearchParams(window.location.search).get('view') === 'quick';
document.body.classList.add(quick ? 'view-quick' : 'view-main');

function start() {
  const root = document.getElementById('root');
  if (!root) return;
  const page = !hasBackend() ? <NoBridgePage /> : quick ? <QuickView /> : <App />;
  createRoot(root).render(
    <StrictMode>
      <I18nProvider>{page}</I18nProvider>
    </StrictMode>,
  );
}

const lang = initialLanguage();
// The fonts follow the root's language (styles/app.css): right from the first frame.
document.documentElement.lang = lang;
if (import.meta.env.DEV && !hasBackend()) {
  // `npm run dev` in a plain browser: the in-memory fake answers. A production
  // build drops this branch, and with it the fakes.
  void Promise.all([import('./fakeBackend'), loadCatalog(lang).catch(() => undefined)]).then(
    ([{ createFakeBackend }]) => {
      installBackend(createFakeBackend());
      start();
    },
  );
} else if (isCatalogLoaded(lang)) {
  start();
} else {
  // A language other than English: its catalog first, so that the page is
  // drawn in it from the first frame (a failure leaves the English texts).
  void loadCatalog(lang)
    .catch(() => undefined)
    .then(start);
}
