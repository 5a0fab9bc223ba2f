import { useEffect, useId, useState, type FormEvent } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from '../runtime/client';
import { splitCommandLine, type McpServerInput, type Skill } from './records';

interface EditorProps {
  runtime: RuntimeClient;
  /** The saved one to edit; null for a new one. */
  name: string | null;
  onDone(): void;
}

/** A tool server of the person's own: a program to run or an address to reach. */
export function ServerEditor({ runtime, name, onDone }: EditorProps) {
  const { t } = useI18n();
  const id = useId();
  const [serverName, setServerName] = useState(name ?? '');
  const [kind, setKind] = useState<'stdio' | 'http'>('stdio');
  const [commandLine, setCommandLine] = useState('');
  const [url, setUrl] = useState('');
  const [enabled, setEnabled] = useState(true);
  const [loadError, setLoadError] = useState<unknown>(null);
  const saving = useAction();

  useEffect(() => {
    if (name === null) return;
    runtime.call('mcpServers').then((servers) => {
      const saved = servers.find((s) => s.name === name);
      if (!saved) return;
      setEnabled(saved.enabled);
      if (saved.transport.kind === 'http') {
        setKind('http');
        setUrl(saved.transport.url);
      } else {
        setKind('stdio');
        const words = [saved.transport.command, ...saved.transport.args];
        setCommandLine(words.map((w) => (/\s/.test(w) ? `"${w}"` : w)).join(' '));
      }
    }, setLoadError);
  }, [runtime, name]);

  const save = (e: FormEvent) => {
    e.preventDefault();
    const words = splitCommandLine(commandLine);
    const server: McpServerInput = {
      name: serverName.trim(),
      transport: kind === 'http' ? { kind, url: url.trim() } : { kind, command: words[0] ?? '', args: words.slice(1) },
      env: {},
      enabled,
    };
    void saving.run(() => runtime.call('saveMcpServer', { server }).then(onDone));
  };
  const remove = () => name !== null && void saving.run(() => runtime.call('removeMcpServer', { name }).then(onDone));

  return (
    <form className="card inline-form addon-editor" onSubmit={save} aria-label={t('addons.serverEditor')}>
      <div className="form-field">
        <label htmlFor={`${id}-name`}>{t('addons.serverName')}</label>
        <input
          id={`${id}-name`}
          className="text-input"
          value={serverName}
          readOnly={name !== null}
          onChange={(e) => setServerName(e.target.value)}
        />
      </div>
      <div className="form-field">
        <label htmlFor={`${id}-kind`}>{t('addons.serverKind')}</label>
        <select
          id={`${id}-kind`}
          className="select"
          value={kind}
          onChange={(e) => setKind(e.target.value === 'http' ? 'http' : 'stdio')}
        >
          <option value="stdio">{t('addons.kindProgram')}</option>
          <option value="http">{t('addons.kindAddress')}</option>
        </select>
      </div>
      {kind === 'stdio' ? (
        <div className="form-field">
          <label htmlFor={`${id}-command`}>{t('addons.command')}</label>
          <input
            id={`${id}-command`}
            className="text-input"
            value={commandLine}
            onChange={(e) => setCommandLine(e.target.value)}
          />
        </div>
      ) : (
        <div className="form-field">
          <label htmlFor={`${id}-url`}>{t('addons.url')}</label>
          <input id={`${id}-url`} className="text-input" value={url} onChange={(e) => setUrl(e.target.value)} />
        </div>
      )}
      <label className="check">
        <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
        {t('addons.on')}
      </label>
      <ProblemView error={loadError} />
      <ProblemView error={saving.error} />
      <div className="approval-actions">
        <button type="submit" className="button button-primary" disabled={saving.busy}>
          {t('addons.save')}
        </button>
        {name !== null && (
          <button type="button" className="button" disabled={saving.busy} onClick={remove}>
            {t('addons.remove')}
          </button>
        )}
        <button type="button" className="button" onClick={onDone}>
          {t('addons.cancel')}
        </button>
      </div>
    </form>
  );
}

/** A skill of the person's own: when the agent should use it, and its steps. */
export function SkillEditor({ runtime, name, onDone }: EditorProps) {
  const { t } = useI18n();
  const id = useId();
  const [skill, setSkill] = useState<Skill>({ name: name ?? '', description: '', body: '' });
  const [loadError, setLoadError] = useState<unknown>(null);
  const saving = useAction();

  useEffect(() => {
    if (name !== null) runtime.call('skill', { name }).then(setSkill, setLoadError);
  }, [runtime, name]);

  const save = (e: FormEvent) => {
    e.preventDefault();
    void saving.run(() =>
      runtime.call('saveSkill', { skill: { ...skill, name: skill.name.trim() }, create: name === null }).then(onDone),
    );
  };
  const remove = () => name !== null && void saving.run(() => runtime.call('deleteSkill', { name }).then(onDone));
  const change = (field: keyof Skill) => (e: { target: { value: string } }) =>
    setSkill((s) => ({ ...s, [field]: e.target.value }));

  return (
    <form className="card inline-form addon-editor" onSubmit={save} aria-label={t('addons.skillEditor')}>
      <div className="form-field">
        <label htmlFor={`${id}-name`}>{t('addons.skillName')}</label>
        <input
          id={`${id}-name`}
          className="text-input"
          value={skill.name}
          readOnly={name !== null}
          onChange={change('name')}
        />
      </div>
      <div className="form-field">
        <label htmlFor={`${id}-description`}>{t('addons.skillDescription')}</label>
        <input
          id={`${id}-description`}
          className="text-input"
          value={skill.description}
          onChange={change('description')}
        />
      </div>
      <div className="form-field">
        <label htmlFor={`${id}-body`}>{t('addons.skillBody')}</label>
        <textarea id={`${id}-body`} className="text-input" rows={8} value={skill.body} onChange={change('body')} />
      </div>
      <ProblemView error={loadError} />
      <ProblemView error={saving.error} />
      <div className="approval-actions">
        <button type="submit" className="button button-primary" disabled={saving.busy}>
          {t('addons.save')}
        </button>
        {name !== null && (
          <button type="button" className="button" disabled={saving.busy} onClick={remove}>
            {t('addons.remove')}
          </button>
        )}
        <button type="button" className="button" onClick={onDone}>
          {t('addons.cancel')}
        </button>
      </div>
    </form>
  );
}
