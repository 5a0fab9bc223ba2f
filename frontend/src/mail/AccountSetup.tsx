import { useEffect, useId, useRef, useState, type FormEvent, type ReactElement } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';
import { offeredFingerprint, openExternal, reasonOf, serverPreset, signsInWithBrowser } from './logic';
import {
  PROVIDERS,
  type AccountView,
  type PasswordRequest,
  type Provider,
  type Security,
  type SignInProvider,
} from './records';

interface Props {
  canSignIn: Record<SignInProvider, boolean>;
  onAdded: (account: AccountView) => void;
  onClose: () => void;
}

/** Adding an account: a browser sign-in for Google and Microsoft, a password and server for the others. */
export function AccountSetup({ canSignIn, onAdded, onClose }: Props) {
  const { t } = useI18n();
  const id = useId();
  const [provider, setProvider] = useState<Provider>('other');
  return (
    <section className="card mail-setup" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t('mail.setup.title')}</h2>
      <div className="setting">
        <label htmlFor={`${id}-provider`}>{t('mail.setup.provider')}</label>
        <select
          id={`${id}-provider`}
          className="select"
          value={provider}
          onChange={(e) => setProvider(e.target.value as Provider)}
        >
          {PROVIDERS.map((p) => (
            <option key={p} value={p}>
              {t(`mail.provider.${p}`)}
            </option>
          ))}
        </select>
      </div>
      {signsInWithBrowser(provider) ? (
        <BrowserSignIn key={provider} provider={provider} configured={canSignIn[provider]} onAdded={onAdded} />
      ) : (
        <PasswordForm key={provider} provider={provider} onAdded={onAdded} />
      )}
      <button type="button" className="button button-quiet" onClick={onClose}>
        {t('mail.setup.close')}
      </button>
    </section>
  );
}

function BrowserSignIn({
  provider,
  configured,
  onAdded,
}: {
  provider: SignInProvider;
  configured: boolean;
  onAdded: (account: AccountView) => void;
}) {
  const { t } = useI18n();
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const live = useRef(true);
  const pending = useRef(false);
  useEffect(() => {
    live.current = true;
    return () => {
      // Leaving the form while the browser is open ends the sign-in.
      live.current = false;
      if (pending.current) void client.cancelSignIn().catch(() => undefined);
    };
  }, []);

  if (!configured)
    return <p className="hint">{t('mail.setup.signInUnavailable', { provider: t(`mail.provider.${provider}`) })}</p>;

  const start = async () => {
    setError(null);
    try {
      const url = await client.beginSignIn(provider);
      pending.current = true;
      setWaiting(true);
      openExternal(url);
      const account = await client.finishSignIn();
      if (live.current) onAdded(account);
    } catch (e) {
      // Cancelling is the person's own choice: nothing to report.
      if (live.current && reasonOf(e, 'mailAdd') !== 'cancelled') setError(e);
    } finally {
      pending.current = false;
      if (live.current) setWaiting(false);
    }
  };

  return (
    <div className="mail-sign-in">
      {waiting ? (
        <div className="notice" role="status">
          <p>{t('mail.setup.waiting')}</p>
          <button type="button" className="button" onClick={() => void client.cancelSignIn()}>
            {t('mail.setup.cancelSignIn')}
          </button>
        </div>
      ) : (
        <button type="button" className="button" onClick={() => void start()}>
          {t('mail.setup.signIn', { provider: t(`mail.provider.${provider}`) })}
        </button>
      )}
      <ProblemView error={error} />
    </div>
  );
}

function PasswordForm({ provider, onAdded }: { provider: Provider; onAdded: (account: AccountView) => void }) {
  const { t } = useI18n();
  const id = useId();
  const preset = serverPreset(provider);
  const [address, setAddress] = useState('');
  const [password, setPassword] = useState('');
  const [host, setHost] = useState(preset.imapHost);
  const [port, setPort] = useState(String(preset.imapPort));
  const [security, setSecurity] = useState<Security>(preset.security);
  const [caldavUrl, setCaldavUrl] = useState(preset.caldavUrl);
  const adding = useAction();
  // The request waiting on the person's word about the server's certificate.
  const [offer, setOffer] = useState<{ request: PasswordRequest; fingerprint: string } | null>(null);

  const add = async (request: PasswordRequest) => {
    setOffer(null);
    const account = await adding.run(async () => {
      try {
        return await client.addPassword(request);
      } catch (e) {
        // A certificate the person may still trust is a question, not a failure.
        const fingerprint = offeredFingerprint(e);
        if (!fingerprint) throw e;
        setOffer({ request, fingerprint });
        return null;
      } finally {
        // The password isn't kept once the back end has answered.
        setPassword('');
      }
    });
    if (account) onAdded(account);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void add({
      provider,
      address,
      password,
      server: { imapHost: host, imapPort: Number(port), security, caldavUrl },
    });
  };

  if (offer) {
    return (
      <div className="card mail-certificate" role="group" aria-labelledby={`${id}-cert`}>
        <h3 id={`${id}-cert`}>{t('mail.certificate.title')}</h3>
        <p>{t('mail.certificate.body', { host: offer.request.server.imapHost })}</p>
        <p className="muted">{t('mail.certificate.fingerprint')}</p>
        <code className="mail-fingerprint" data-testid="certificate-fingerprint">
          {offer.fingerprint}
        </code>
        <div className="setting-actions">
          <button
            type="button"
            className="button"
            disabled={adding.busy}
            onClick={() => void add({ ...offer.request, trustCertificate: offer.fingerprint })}
          >
            {t('mail.certificate.accept')}
          </button>
          <button type="button" className="button button-quiet" onClick={() => setOffer(null)}>
            {t('mail.certificate.refuse')}
          </button>
        </div>
      </div>
    );
  }

  const field = (name: string, label: string, input: ReactElement) => (
    <div className="setting">
      <label htmlFor={`${id}-${name}`}>{label}</label>
      {input}
    </div>
  );

  return (
    <form className="mail-password-form" onSubmit={submit} aria-label={t('mail.setup.title')}>
      {field(
        'address',
        t('mail.setup.address'),
        <input
          id={`${id}-address`}
          className="text-input"
          type="email"
          autoComplete="off"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
        />,
      )}
      {field(
        'password',
        t('mail.setup.password'),
        <input
          id={`${id}-password`}
          className="text-input"
          type="password"
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />,
      )}
      {field(
        'host',
        t('mail.setup.host'),
        <input id={`${id}-host`} className="text-input" value={host} onChange={(e) => setHost(e.target.value)} />,
      )}
      {field(
        'port',
        t('mail.setup.port'),
        <input
          id={`${id}-port`}
          className="text-input"
          inputMode="numeric"
          value={port}
          onChange={(e) => setPort(e.target.value)}
        />,
      )}
      {field(
        'security',
        t('mail.setup.security'),
        <select
          id={`${id}-security`}
          className="select"
          value={security}
          onChange={(e) => setSecurity(e.target.value as Security)}
        >
          <option value="tls">{t('mail.setup.securityTls')}</option>
          <option value="starttls">{t('mail.setup.securityStarttls')}</option>
        </select>,
      )}
      {field(
        'caldav',
        t('mail.setup.caldav'),
        <input
          id={`${id}-caldav`}
          className="text-input"
          value={caldavUrl}
          placeholder="https://"
          onChange={(e) => setCaldavUrl(e.target.value)}
        />,
      )}
      <div className="setting-actions">
        <button type="submit" className="button" disabled={adding.busy || address.trim() === '' || password === ''}>
          {adding.busy ? t('mail.setup.adding') : t('mail.setup.add')}
        </button>
      </div>
      <ProblemView error={adding.error} />
    </form>
  );
}
