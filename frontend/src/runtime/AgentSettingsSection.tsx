import { useId, useState, type FormEvent } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeCall, RuntimeClient } from './client';
import { Check, Choice } from './controls';
import type { Settings } from './records';
import type { StatusStore } from './statusStore';
import { useStatus } from './useStatus';

type Props = { runtime: RuntimeClient; store: StatusStore };

/** What a new chat may do by default. */
export function ChatDefaultsSection({ runtime, store }: Props) {
  const { t } = useI18n();
  const { status } = useStatus(store);
  const action = useAction();
  if (!status) return null;
  const defaults = status.settings.chatDefaults;
  const save = (change: Partial<Settings['chatDefaults']>) =>
    void action.run(() => runtime.call('setChatDefaults', { chatDefaults: { ...defaults, ...change } }));
  return (
    <div>
      <Check
        label={t('chatDefaults.changeFiles')}
        checked={defaults.changeFiles}
        disabled={action.busy}
        onChange={(on) => save({ changeFiles: on })}
      />
      <Check
        label={t('chatDefaults.useTools')}
        checked={defaults.useTools}
        disabled={action.busy}
        onChange={(on) => save({ useTools: on })}
      />
      <ProblemView error={action.error} />
    </div>
  );
}

/** How the agent searches and reads the web, and the search service's key. */
export function WebSection({ runtime, store }: Props) {
  const { t } = useI18n();
  const { status } = useStatus(store);
  const action = useAction();
  const [key, setKey] = useState('');
  const keyId = useId();
  if (!status) return null;
  const web = status.settings.web;
  const save = (change: Partial<Settings['web']>) =>
    void action.run(() => runtime.call('setWebSettings', { ...web, ...change }));
  const saveKey = async (event: FormEvent) => {
    event.preventDefault();
    if ((await action.run(() => runtime.call('setWebKey', { key }))) !== undefined) setKey('');
  };
  return (
    <div>
      <Choice
        legend={t('web.provider')}
        name="web-provider"
        value={web.provider}
        options={['auto', 'tavily'] as const}
        labels="web.providers"
        disabled={action.busy}
        onChoose={(provider) => save({ provider })}
      />
      <Check
        label={t('web.browser')}
        checked={web.browser}
        disabled={action.busy || !status.webRender}
        onChange={(browser) => save({ browser })}
      />
      {!status.webRender && <p className="muted">{t('web.noRender')}</p>}
      <form className="setting field" onSubmit={saveKey}>
        <label htmlFor={keyId}>{t('web.key')}</label>
        <p className="muted">{status.webKey ? t('web.keySaved') : t('web.keyNone')}</p>
        <div className="field-row">
          <input
            id={keyId}
            className="text-input"
            type="password"
            autoComplete="off"
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
          <button type="submit" className="button" disabled={action.busy || key.trim() === ''}>
            {t('web.saveKey')}
          </button>
          {status.webKey && (
            <button
              type="button"
              className="button button-quiet"
              disabled={action.busy}
              onClick={() => void action.run(() => runtime.call('removeWebKey'))}
            >
              {t('web.removeKey')}
            </button>
          )}
        </div>
      </form>
      <ProblemView error={action.error} />
    </div>
  );
}

/** When the agent asks first: before using tools, before commands reach the network, before any command. */
export function ApprovalSection({ runtime, store }: Props) {
  const { t } = useI18n();
  const { status } = useStatus(store);
  const action = useAction();
  if (!status) return null;
  const settings = status.settings;
  const call = (...args: RuntimeCall) => void action.run(() => runtime.call(...args));
  return (
    <div>
      <Choice
        legend={t('approval.tools')}
        name="tool-approval"
        value={settings.toolApproval}
        options={['allow', 'ask'] as const}
        labels="approval.toolChoices"
        disabled={action.busy}
        onChoose={(toolApproval) => call('setToolApproval', { toolApproval })}
      />
      <Choice
        legend={t('approval.network')}
        name="command-network"
        value={settings.commandNetwork}
        options={['allow', 'ask'] as const}
        labels="approval.networkChoices"
        disabled={action.busy}
        onChoose={(commandNetwork) => call('setCommandNetwork', { commandNetwork })}
      />
      <Choice
        legend={t('approval.commands')}
        name="command-approval"
        value={settings.commandApproval}
        options={['ask', 'never'] as const}
        labels="approval.commandChoices"
        disabled={action.busy}
        onChoose={(commandApproval) => call('setCommandApproval', { commandApproval })}
      />
      {status.sandbox === 'missing' && <p className="notice-info">{t('approval.noSandbox')}</p>}
      <ProblemView error={action.error} />
    </div>
  );
}
