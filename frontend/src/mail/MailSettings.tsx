import { useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';
import type { MailSettings as Values } from './records';

const SWITCHES = ['draftsInChats', 'agentActions'] as const;

/** How far the agent may go with the mail: reply drafts from conversations, and sending or moving mail at all. */
export function MailSettings() {
  const { t } = useI18n();
  const [values, setValues] = useState<Values | null>(null);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    client.settings().then(setValues, setError);
  }, []);

  const set = async (name: keyof Values, on: boolean) => {
    setError(null);
    try {
      await client.setSettings({ [name]: on });
      setValues((old) => old && { ...old, [name]: on });
    } catch (e) {
      setError(e);
    }
  };

  return (
    <div className="settings-group">
      {!values && !error && <p className="muted">{t('settings.app.loading')}</p>}
      {values &&
        SWITCHES.map((name) => (
          <div key={name} className="setting">
            <label className="check">
              <input
                type="checkbox"
                checked={values[name]}
                aria-describedby={`mail-setting-${name}`}
                onChange={(e) => void set(name, e.target.checked)}
              />
              <span>{t(`mail.settings.${name}`)}</span>
            </label>
            <p className="hint" id={`mail-setting-${name}`}>
              {t(`mail.settings.${name}Hint`)}
            </p>
          </div>
        ))}
      <ProblemView error={error} />
    </div>
  );
}
