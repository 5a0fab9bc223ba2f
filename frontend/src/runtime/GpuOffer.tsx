import { useEffect, useRef, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { formatBytes } from '../units';
import type { RuntimeClient } from './client';
import { DownloadBar } from './DownloadBar';
import type { GpuOffer as Offer } from './records';
import type { StatusStore } from './statusStore';
import { useStatus } from './useStatus';

/**
 * Advice about a graphics card the model doesn't use: the add-on that makes
 * it work, an old driver, or a card that stays stuck. Asked again whenever a
 * backend download or the server's phase changes.
 */
export function GpuOffer({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { lang, t } = useI18n();
  const { status, download } = useStatus(store);
  const backend = download?.component === 'backend' ? download : null;
  const [offer, setOffer] = useState<Offer | null>(null);
  const sawRunning = useRef(false);
  const action = useAction();

  const phase = status?.phase.kind ?? null;
  const backendState = backend?.state ?? null;
  if (backendState === 'running') sawRunning.current = true;

  useEffect(() => {
    let current = true;
    runtime.call('graphicsCardHelp').then(
      (answer) => current && setOffer(answer ?? null),
      () => current && setOffer(null),
    );
    return () => {
      current = false;
    };
  }, [runtime, backendState, phase]);

  if (backend?.state === 'running') {
    const { done, total, phase: step } = backend.progress;
    return (
      <section className="gpu-offer">
        <p>{t('gpu.getting')}</p>
        <DownloadBar progress={{ done, total, phase: step, rate: backend.progress.rate ?? 0 }} label={t('gpu.getting')} />
      </section>
    );
  }
  if (offer === null) {
    return sawRunning.current && backendState === 'done' ? <p className="gpu-offer">{t('gpu.done')}</p> : null;
  }
  if (offer.kind === 'driverTooOld') {
    return (
      <section className="gpu-offer">
        <h3>{t('gpu.driverTitle')}</h3>
        <p>{t('gpu.driverBody', { need: offer.need, have: offer.have })}</p>
        <p className="muted">{t('gpu.driverHelp', { card: offer.card })}</p>
      </section>
    );
  }
  if (offer.kind === 'notWorking') {
    return (
      <section className="gpu-offer">
        <h3>{t('gpu.stuckTitle')}</h3>
        <p>{t('gpu.stuckBody')}</p>
        <p className="muted">{t('gpu.stuckHelp')}</p>
      </section>
    );
  }
  return (
    <section className="gpu-offer">
      <h3>{t('gpu.offerTitle', { card: offer.card })}</h3>
      <p className="muted">{t('gpu.offerHelp')}</p>
      {backendState === 'failed' && <p role="alert">{t('gpu.failed')}</p>}
      <button
        type="button"
        disabled={action.busy}
        onClick={() => void action.run(() => runtime.call('installComponent', { id: offer.addOn.id }))}
      >
        {t('gpu.get', { size: formatBytes(offer.addOn.size, lang) })}
      </button>
      <ProblemView error={action.error} />
    </section>
  );
}
