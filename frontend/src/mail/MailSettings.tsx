import { useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';
import type { MailSettings as Values } from './records';

const SWITCHES = ['draftsInChats', 'agentActions'] as const;

/** How far the agent may go with the mail: reply drafts from conversations, and sending or moving mail at all. */
export function MailSettings() {
  const { t } = useI18n();
  const [values, setValues] = useState<Values | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const saving = useAction();

  useEffect(() => {
    client.settings().then(setValues, setLoadError);
  }, []);

  const set = (name: keyof Values, on: boolean) =>
    saving.run(async () => {
      await client.setSettings({ [name]: on });
      setValues((old) => old && { ...old, [name]: on });
    });

  return (
    <div className="settings-group">
      {!values && !loadError && <p className="muted">{t('settings.app.loading')}</p>}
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
      <ProblemView error={loadError} />
      <ProblemView error={saving.error} />
    </div>
  );
}
