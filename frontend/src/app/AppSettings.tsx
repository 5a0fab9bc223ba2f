import { useEffect, useId, useState, type FormEvent } from 'react';
import { getAppPrefs, getLoginItem, quitApp, setAppPrefs, setLoginItem } from '../commands';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import type { AppPrefs } from '../contract';
import { useT } from '../i18n/I18nProvider';
import { shortcutForPeople } from './shortcut';

function touchesShortcut(prev: AppPrefs, next: AppPrefs): boolean {
  return prev.quickAskEnabled !== next.quickAskEnabled || prev.quickAskShortcut !== next.quickAskShortcut;
}

/** The settings that belong to the app itself: tray, quick ask, start at login. */
export function AppSettings() {
  const t = useT();
  const ids = { shortcut: useId(), shortcutHint: useId(), keepHint: useId(), loginHint: useId() };
  const [prefs, setPrefs] = useState<AppPrefs | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [draftShortcut, setDraftShortcut] = useState('');
  const saving = useAction();
  // Whether the last save changed the quick-ask shortcut, which its failure then speaks of.
  const [savingShortcut, setSavingShortcut] = useState(false);
  const [loginItem, setLoginItemState] = useState<boolean | null>(null);
  const login = useAction();

  useEffect(() => {
    let live = true;
    getAppPrefs().then(
      (stored) => {
        if (!live) return;
        setPrefs(stored);
        setDraftShortcut(shortcutForPeople(stored.quickAskShortcut));
      },
      (error) => live && setLoadError(error),
    );
    // The service answers false when it can't tell.
    getLoginItem().then(
      (on) => live && setLoginItemState(on === true),
      () => live && setLoginItemState(false),
    );
    return () => {
      live = false;
    };
  }, []);

  if (loadError) return <ProblemView error={loadError} />;
  if (!prefs) return <p className="muted">{t('settings.app.loading')}</p>;

  // The back end takes the record whole; the installation id goes back as it came.
  const save = async (next: AppPrefs) => {
    setSavingShortcut(touchesShortcut(prefs, next));
    const stored = await saving.run(() => setAppPrefs(next));
    if (!stored) return;
    setPrefs(stored);
    setDraftShortcut(shortcutForPeople(stored.quickAskShortcut));
  };

  const applyShortcut = (event: FormEvent) => {
    event.preventDefault();
    const shortcut = draftShortcut.trim();
    if (shortcut !== shortcutForPeople(prefs.quickAskShortcut)) void save({ ...prefs, quickAskShortcut: shortcut });
  };

  const changeLoginItem = (on: boolean) =>
    login.run(async () => {
      await setLoginItem(on);
      setLoginItemState(on);
    });

  return (
    <div className="settings-group">
      <div className="setting">
        <label className="check">
          <input
            type="checkbox"
            checked={prefs.keepRunning}
            disabled={saving.busy}
            aria-describedby={ids.keepHint}
            onChange={(e) => void save({ ...prefs, keepRunning: e.target.checked })}
          />
          <span>{t('settings.app.keepRunning')}</span>
        </label>
        <p className="hint" id={ids.keepHint}>
          {t('settings.app.keepRunningHint')}
        </p>
      </div>

      <div className="setting">
        <label className="check">
          <input
            type="checkbox"
            checked={prefs.quickAskEnabled}
            disabled={saving.busy}
            onChange={(e) => void save({ ...prefs, quickAskEnabled: e.target.checked })}
          />
          <span>{t('settings.app.quickAskEnabled')}</span>
        </label>
        <form className="inline-form" onSubmit={applyShortcut}>
          <label htmlFor={ids.shortcut}>{t('settings.app.quickAskShortcut')}</label>
          <input
            id={ids.shortcut}
            className="text-input shortcut-input"
            value={draftShortcut}
            disabled={saving.busy || !prefs.quickAskEnabled}
            spellCheck={false}
            autoComplete="off"
            aria-describedby={ids.shortcutHint}
            onChange={(e) => setDraftShortcut(e.target.value)}
          />
          <button
            type="submit"
            className="button"
            disabled={
              saving.busy || !prefs.quickAskEnabled || draftShortcut.trim() === shortcutForPeople(prefs.quickAskShortcut)
            }
          >
            {t('settings.app.apply')}
          </button>
        </form>
        <p className="hint" id={ids.shortcutHint}>
          {t('settings.app.quickAskShortcutHint')}
        </p>
        <ProblemView
          error={saving.error}
          framing={(message) => t(savingShortcut ? 'settings.shortcut.failed' : 'settings.app.saveFailed', { message })}
        />
      </div>

      <div className="setting">
        <label className="check">
          <input
            type="checkbox"
            checked={loginItem === true}
            disabled={loginItem === null}
            aria-describedby={ids.loginHint}
            onChange={(e) => void changeLoginItem(e.target.checked)}
          />
          <span>{t('settings.app.startAtLogin')}</span>
        </label>
        <p className="hint" id={ids.loginHint}>
          {t('settings.app.startAtLoginHint')}
        </p>
        <ProblemView error={login.error} />
      </div>

      <div className="setting setting-actions">
        <button type="button" className="button" onClick={() => void quitApp()}>
          {t('settings.app.quit')}
        </button>
      </div>
    </div>
  );
}
