import { useCallback, useEffect, useId, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import type { RuntimeClient } from '../runtime/client';
import { invokeShell } from '../bridge';
import { isWebAddress } from '../links';
import { ServerEditor, SkillEditor } from './editors';
import { logoSource, serverOf, type AddOnView, type AddOnsView } from './records';

export interface AddonsPageProps {
  runtime: RuntimeClient;
  /** Starts the agent's own sign-in for a tool server once its client is registered: the page to open. */
  signIn?: (server: string) => Promise<string | null>;
  /** Switches one of the person's own skills in the agent's configuration. */
  switchSkill?: (name: string, enabled: boolean) => Promise<unknown>;
}

type Editing = { kind: 'server'; name: string | null } | { kind: 'skill'; name: string | null } | null;

/** Everything the agent can be given: the catalog's add-ons, tool servers, skills and plugins. */
export function AddonsPage({ runtime, signIn, switchSkill }: AddonsPageProps) {
  const { t, lang } = useI18n();
  const [page, setPage] = useState<AddOnsView | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  // One action at a time, and the row (or page button) it is for.
  const action = useAction();
  const [acting, setActing] = useState<string | null>(null);
  const [category, setCategory] = useState<string>('');
  const [editing, setEditing] = useState<Editing>(null);
  const [signInPage, setSignInPage] = useState<{ id: string; url: string } | null>(null);
  const categoryId = useId();

  const load = useCallback(() => {
    runtime.call('addons', { lang }).then((next) => {
      setPage(next);
      setLoadError(null);
    }, setLoadError);
  }, [runtime, lang]);
  useEffect(load, [load]);

  // The page is read again after each action that went through.
  const act = async (key: string, work: () => Promise<unknown>) => {
    setActing(key);
    const done = await action.run(async () => (await work(), true));
    if (done) load();
  };

  const refresh = () => act('refresh', () => runtime.call('connectAddons'));
  const install = (row: AddOnView) => act(row.id, () => runtime.call('installAddon', { id: row.id, lang }));
  const remove = (row: AddOnView) => act(row.id, () => runtime.call('removeAddon', { id: row.id }));
  const toggle = (row: AddOnView, enabled: boolean) =>
    act(row.id, () =>
      row.manage.toggle === 'codex' && switchSkill
        ? switchSkill(row.id.slice('skill:'.length), enabled)
        : runtime.call('setAddonEnabled', { id: row.id, enabled, lang }),
    );
  const startSignIn = (row: AddOnView) =>
    act(row.id, async () => {
      await runtime.call('prepareAddonSignIn', { id: row.id });
      const server = serverOf(row);
      const url = server && signIn ? await signIn(server) : null;
      setSignInPage(url && isWebAddress(url) ? { id: row.id, url } : null);
    });
  const importSkill = () => act('import', () => invokeShell('import_skill'));

  const rows = (page?.items ?? []).filter((row) => category === '' || row.categories.includes(category));
  const savedAt = page?.catalog.savedAt;

  return (
    <div className="page addons-page">
      <h1>{t('addons.title')}</h1>
      <div className="setting-actions">
        <button type="button" className="button" disabled={action.busy} onClick={refresh}>
          {t('addons.refresh')}
        </button>
        <button type="button" className="button" onClick={() => setEditing({ kind: 'server', name: null })}>
          {t('addons.addServer')}
        </button>
        <button type="button" className="button" onClick={() => setEditing({ kind: 'skill', name: null })}>
          {t('addons.newSkill')}
        </button>
        <button type="button" className="button" disabled={action.busy} onClick={importSkill}>
          {t('addons.importSkill')}
        </button>
      </div>
      {savedAt != null && (
        <p className="muted">{t('addons.savedAt', { date: new Date(savedAt * 1000).toLocaleString(lang) })}</p>
      )}
      <ProblemView error={loadError} />
      <ProblemView error={action.error} />
      {editing?.kind === 'server' && (
        <ServerEditor
          runtime={runtime}
          name={editing.name}
          onDone={() => {
            setEditing(null);
            load();
          }}
        />
      )}
      {editing?.kind === 'skill' && (
        <SkillEditor
          runtime={runtime}
          name={editing.name}
          onDone={() => {
            setEditing(null);
            load();
          }}
        />
      )}
      {page && page.categories.length > 0 && (
        <div className="setting">
          <label htmlFor={categoryId}>{t('addons.category')}</label>
          <select id={categoryId} className="select" value={category} onChange={(e) => setCategory(e.target.value)}>
            <option value="">{t('addons.all')}</option>
            {page.categories.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </div>
      )}
      <ul className="addon-list">
        {rows.map((row) => (
          <AddonRow
            key={row.id}
            row={row}
            busy={action.busy && acting === row.id}
            onInstall={() => install(row)}
            onRemove={() => remove(row)}
            onToggle={(enabled) => toggle(row, enabled)}
            agentSwitch={switchSkill !== undefined}
            onSignIn={() => startSignIn(row)}
            signInPage={signInPage?.id === row.id ? signInPage.url : null}
            onEdit={() =>
              setEditing(
                row.manage.edit === 'server'
                  ? { kind: 'server', name: row.name }
                  : row.manage.edit === 'skill'
                    ? { kind: 'skill', name: row.name }
                    : null,
              )
            }
          />
        ))}
      </ul>
    </div>
  );
}

interface RowProps {
  row: AddOnView;
  busy: boolean;
  onInstall(): void;
  onRemove(): void;
  onToggle(enabled: boolean): void;
  /** Whether rows the agent switches can be switched from here. */
  agentSwitch: boolean;
  onSignIn(): void;
  signInPage: string | null;
  onEdit(): void;
}

function AddonRow({ row, busy, onInstall, onRemove, onToggle, agentSwitch, onSignIn, signInPage, onEdit }: RowProps) {
  const { t } = useI18n();
  const logo = logoSource(row.icon);
  const catalogItem = row.id.startsWith('cat:');
  const canInstall = catalogItem && row.state === 'available' && row.offer?.kind !== 'paid';
  const canRepair = catalogItem && row.state === 'changed' && row.manage.remove;
  const switchable = row.manage.toggle === 'runtime' || (row.manage.toggle === 'codex' && agentSwitch);
  return (
    <li className="card addon-row" aria-label={textLine(row.name)}>
      <div className="addon-head">
        {logo ? (
          <img className="addon-icon" src={logo} alt="" width={32} height={32} />
        ) : (
          <span className={`addon-icon addon-glyph tint-${row.icon?.tint ?? 'none'}`} aria-hidden="true">
            {(row.name[0] ?? '?').toUpperCase()}
          </span>
        )}
        <div className="addon-title">
          <strong>{textLine(row.name)}</strong>
          {row.publisher && <span className="muted"> · {row.publisher}</span>}
          {row.tagline && <div className="muted">{row.tagline}</div>}
        </div>
        <span className={`badge addon-state-${row.state}`}>{t(`addons.state.${row.state}`)}</span>
        {row.offer && <span className="badge">{row.offer.kind === 'paid' ? row.offer.price : t('addons.free')}</span>}
        {row.network === 'online' && <span className="badge">{t('addons.online')}</span>}
        {row.update && <span className="badge badge-attention">{t('addons.updateAvailable')}</span>}
      </div>
      {row.description && <p>{row.description}</p>}
      <div className="approval-actions">
        {switchable && (
          <label className="check">
            <input type="checkbox" checked={row.enabled} disabled={busy} onChange={(e) => onToggle(e.target.checked)} />
            {t('addons.on')}
          </label>
        )}
        {row.manage.toggle === 'codex' && !agentSwitch && (
          <span className="muted">{t(row.enabled ? 'addons.isOn' : 'addons.isOff')}</span>
        )}
        {canInstall && (
          <button type="button" className="button button-primary" disabled={busy} onClick={onInstall}>
            {t('addons.install')}
          </button>
        )}
        {row.update && (
          <button type="button" className="button" disabled={busy} onClick={onInstall}>
            {t('addons.update')}
          </button>
        )}
        {canRepair && (
          <button type="button" className="button" disabled={busy} onClick={onInstall}>
            {t('addons.repair')}
          </button>
        )}
        {row.signIn && row.state === 'installed' && (
          <button type="button" className="button" disabled={busy} onClick={onSignIn}>
            {t('addons.signIn')}
          </button>
        )}
        {signInPage && (
          <a href={signInPage} target="_blank" rel="noreferrer">
            {t('addons.openSignIn')}
          </a>
        )}
        {row.manage.edit !== 'none' && (
          <button type="button" className="button" onClick={onEdit}>
            {t('addons.edit')}
          </button>
        )}
        {row.manage.remove && (
          <button type="button" className="button" disabled={busy} onClick={onRemove}>
            {t('addons.remove')}
          </button>
        )}
      </div>
    </li>
  );
}
