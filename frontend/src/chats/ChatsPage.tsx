import { useCallback, useEffect, useId, useState } from 'react';
import { listen } from '../bridge';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import type { GatewayMethods } from '../boundary';
import type { ReplyOf } from '../calls';
import {
  CHANNELS,
  type Channel,
  type GatewayArgs,
  type GatewayName,
  type GatewaySnapshot,
  LINKS_EVENT,
  type Pairing,
  type SnapshotCall,
  gatewayCall,
} from './client';
import { channelName } from './links';
import { QrCode } from './QrCode';
import '../styles/chats.css';

/** The reasons the gateway gives for a channel that isn't connected, each said as a sentence. */
const REASONS: ReadonlySet<string> = new Set([
  'tokenRejected',
  'otherReader',
  'rateLimited',
  'offline',
  'tooLarge',
  'missingScope',
  'telegramError',
  'slackError',
  'unknownChannel',
  'gatewayStopped',
]);

function notConnected(detail: string | undefined, label: string, t: Translate): string {
  if (!detail) return t('chats.status.off');
  // A reason this page doesn't know yet is still shown, by its code.
  return REASONS.has(detail)
    ? t(`chats.status.detail.${detail}`, { channel: label })
    : t('chats.status.error', { detail });
}

/** The chat apps: their tokens and status, pairing, the paired people and what their chats may resume. */
export function ChatsPage() {
  const { t, lang } = useI18n();
  const [snapshot, setSnapshot] = useState<GatewaySnapshot | null>(null);
  const [error, setError] = useState<unknown>(null);

  const call = useCallback(<M extends GatewayName>(...args: GatewayArgs<M>) => gatewayCall(lang, ...args), [lang]);
  const load = useCallback(() => {
    call('snapshot').then((s) => {
      setSnapshot(s);
      setError(null);
    }, setError);
  }, [call]);
  useEffect(load, [load]);
  useEffect(() => listen(LINKS_EVENT, load), [load]);
  // Statuses change without an event while the gateway connects.
  useEffect(() => {
    const timer = window.setInterval(load, 3000);
    return () => window.clearInterval(timer);
  }, [load]);

  const change = (...args: SnapshotCall) =>
    gatewayCall(lang, ...args).then((s) => {
      setSnapshot(s);
      setError(null);
    });

  return (
    <div className="page chats-page">
      <h1>{t('chats.title')}</h1>
      <p className="lead">{t('chats.intro')}</p>
      <ProblemView error={error} />
      {CHANNELS.map((channel) => (
        <ChannelSection key={channel} channel={channel} snapshot={snapshot} call={call} change={change} />
      ))}
    </div>
  );
}

function ChannelSection({
  channel,
  snapshot,
  call,
  change,
}: {
  channel: Channel;
  snapshot: GatewaySnapshot | null;
  call: <M extends GatewayName>(...args: GatewayArgs<M>) => Promise<ReplyOf<GatewayMethods, M>>;
  change: (...args: SnapshotCall) => Promise<void>;
}) {
  const { t } = useI18n();
  const view = snapshot?.channels[channel];
  const owners = (snapshot?.owners ?? []).filter((o) => o.channel === channel);
  const [token, setToken] = useState('');
  const [appToken, setAppToken] = useState('');
  const [pairing, setPairing] = useState<Pairing | null>(null);
  const action = useAction();
  const tokenId = useId();
  const appId = useId();
  const label = channelName(channel);

  const run = (work: () => Promise<unknown>) => void action.run(work);
  const save = () => {
    const params = channel === 'slack' ? { channel, appToken, botToken: token } : { channel, token };
    run(() =>
      change('setToken', params).then(() => {
        setToken('');
        setAppToken('');
      }),
    );
  };

  const status = !view?.configured
    ? t('chats.status.off')
    : view.state === 'connected'
      ? t('chats.status.connected', { bot: view.bot ?? label })
      : view.state === 'error'
        ? notConnected(view.detail, label, t)
        : t('chats.status.connecting');

  return (
    <section className="card chats-channel" aria-labelledby={`${tokenId}-h`}>
      <h2 id={`${tokenId}-h`}>{label}</h2>
      <p
        className={`chats-status chats-status-${view?.configured ? (view.state ?? 'connecting') : 'off'}`}
        data-channel={channel}
      >
        {status}
      </p>
      <div className="form">
        {channel === 'slack' && (
          <div className="field">
            <label htmlFor={appId}>{t('chats.appToken')}</label>
            <input
              id={appId}
              className="text-input"
              type="password"
              autoComplete="off"
              value={appToken}
              onChange={(e) => setAppToken(e.target.value)}
            />
          </div>
        )}
        <div className="field">
          <label htmlFor={tokenId}>{t(channel === 'slack' ? 'chats.botToken' : 'chats.token')}</label>
          <div className="field-row">
            <input
              id={tokenId}
              className="text-input"
              type="password"
              autoComplete="off"
              value={token}
              onChange={(e) => setToken(e.target.value)}
            />
            <button type="button" className="button" onClick={save} disabled={token.trim() === ''}>
              {t('chats.saveToken')}
            </button>
            {view?.configured && (
              <button
                type="button"
                className="button button-quiet"
                onClick={() => run(() => change('removeToken', { channel }))}
              >
                {t('chats.removeToken')}
              </button>
            )}
          </div>
        </div>
      </div>
      <ProblemView error={action.error} />

      {view?.configured && (
        <>
          <div className="form-actions chats-pair">
            <button
              type="button"
              className="button"
              onClick={() => run(() => call('pairingCode', { channel }).then(setPairing))}
            >
              {t('chats.pair')}
            </button>
          </div>
          {pairing && (
            <div className="chats-pairing">
              <p>{t('chats.pairSend', { minutes: Math.round(pairing.validForSecs / 60) })}</p>
              <code className="chats-command">{pairing.command}</code>
              {pairing.link && (
                <p>
                  <a href={pairing.link} target="_blank" rel="noreferrer">
                    {pairing.link}
                  </a>
                </p>
              )}
              {pairing.qr && <QrCode modules={pairing.qr.modules} size={pairing.qr.size} label={t('chats.qr')} />}
            </div>
          )}
          <h3>{t('chats.people')}</h3>
          {owners.length === 0 ? (
            <p className="hint">{t('chats.nobody')}</p>
          ) : (
            <ul className="chats-owners">
              {owners.map((owner) => (
                <li key={owner.user}>
                  <span>{textLine(owner.display)}</span>
                  <button
                    type="button"
                    className="button button-quiet"
                    onClick={() => run(() => change('unpair', { channel, user: owner.user }))}
                  >
                    {t('chats.unpair')}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <label className="check chats-resume">
            <input
              type="checkbox"
              checked={view.resumeDesktop}
              onChange={(e) => run(() => change('setResumeDesktop', { channel, allow: e.target.checked }))}
            />
            <span>{t('chats.resumeDesktop')}</span>
          </label>
        </>
      )}
    </section>
  );
}
