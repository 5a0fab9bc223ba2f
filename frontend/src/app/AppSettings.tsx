import { useEffect, useId, useState, type FormEvent } from 'react';
import { getAppPrefs, getLoginItem, quitApp, setAppPrefs, setLoginItem } from '../commands';
import { ProblemView } from '../components/ProblemView';
import type { AppPrefs } from '../contract';
import { useT } from '../i18n/I18nProvider';
import { errorMessage } from '../problem';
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
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [loginItem, setLoginItemState] = useState<boolean | null>(null);
  const [loginError, setLoginError] = useState<unknown>(null);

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
    setSaving(true);
    setSaveError(null);
    try {
      const stored = await setAppPrefs(next);
      setPrefs(stored);
      setDraftShortcut(shortcutForPeople(stored.quickAskShortcut));
    } catch (error) {
      const message = errorMessage(error);
      setSaveError(
        touchesShortcut(prefs, next)
          ? t('settings.shortcut.failed', { message })
          : t('settings.app.saveFailed', { message }),
      );
    } finally {
      setSaving(false);
    }
  };

  const applyShortcut = (event: FormEvent) => {
    event.preventDefault();
    const shortcut = draftShortcut.trim();
    if (shortcut !== shortcutForPeople(prefs.quickAskShortcut)) void save({ ...prefs, quickAskShortcut: shortcut });
  };

  const changeLoginItem = async (on: boolean) => {
    setLoginError(null);
    try {
      await setLoginItem(on);
      setLoginItemState(on);
    } catch (error) {
      setLoginError(error);
    }
  };

  return (
    <div className="settings-group">
      <div className="setting">
        <label className="check">
          <input
            type="checkbox"
            checked={prefs.keepRunning}
            disabled={saving}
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
            disabled={saving}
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
            disabled={saving || !prefs.quickAskEnabled}
            spellCheck={false}
            autoComplete="off"
            aria-describedby={ids.shortcutHint}
            onChange={(e) => setDraftShortcut(e.target.value)}
          />
          <button
            type="submit"
            className="button"
            disabled={
              saving || !prefs.quickAskEnabled || draftShortcut.trim() === shortcutForPeople(prefs.quickAskShortcut)
            }
          >
            {t('settings.app.apply')}
          </button>
        </form>
        <p className="hint" id={ids.shortcutHint}>
          {t('settings.app.quickAskShortcutHint')}
        </p>
        {saveError && (
          <p className="error" role="alert">
            {saveError}
          </p>
        )}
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
        {loginError !== null && <ProblemView error={loginError} />}
      </div>

      <div className="setting setting-actions">
        <button type="button" className="button" onClick={() => void quitApp()}>
          {t('settings.app.quit')}
        </button>
      </div>
    </div>
  );
}
