import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { I18nProvider } from './i18n/I18nProvider';
import { QuickView } from './quick/QuickView';
import './styles/app.css';
import './styles/runtime.css';
import './styles/mail.css';

// One bundle, two windows: index.html is the main window, index.html?view=quick the quick-ask box.
const quick = new URLSearchParams(window.location.search).get('view') === 'quick';
document.body.classList.add(quick ? 'view-quick' : 'view-main');

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nProvider>{quick ? <QuickView /> : <App />}</I18nProvider>
    </StrictMode>,
  );
}
