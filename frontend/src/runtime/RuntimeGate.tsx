import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { FirstRunScreen } from './FirstRunScreen';
import { gateView, type GateView } from './gate';
import { GpuOffer } from './GpuOffer';
import { SetupCheck, type SmokeState } from './SetupCheck';
import type { StatusStore } from './statusStore';
import { useStatus } from './useStatus';

interface Props {
  runtime: RuntimeClient;
  store: StatusStore;
  onOpenAdvanced(): void;
  /** The chat; it stays mounted while a gate covers it. */
  children: ReactNode;
}

function ServerGate({
  view,
  runtime,
  store,
  onOpenAdvanced,
}: {
  view: GateView;
  runtime: RuntimeClient;
  store: StatusStore;
  onOpenAdvanced(): void;
}) {
  const { t } = useI18n();
  const action = useAction();
  if (view.kind === 'waiting' || view.kind === 'unreachable') {
    return (
      <section className="gate">
        <p>{view.kind === 'waiting' ? t('runtime.step.probing') : t('runtime.unreachable', { message: view.message })}</p>
      </section>
    );
  }
  if (view.kind === 'starting') {
    return (
      <section className="gate" aria-labelledby="gate-title">
        <h2 id="gate-title">{t('runtime.startingTitle')}</h2>
        <p>{t(`runtime.step.${view.step}`)}</p>
        {view.step === 'loading' && <p className="muted">{t('runtime.loadingHint')}</p>}
      </section>
    );
  }
  const failed = view.kind === 'error';
  return (
    <section className={failed ? 'gate' : 'gate gate-strip'} aria-labelledby="gate-title">
      <h2 id="gate-title">{failed ? t('runtime.errorTitle') : t('runtime.stoppedTitle')}</h2>
      {failed && <ProblemView error={view.problem} />}
      {failed && <GpuOffer runtime={runtime} store={store} />}
      <button type="button" disabled={action.busy} onClick={() => void action.run(() => runtime.call('start'))}>
        {failed ? t('runtime.retry') : t('runtime.start')}
      </button>
      <button type="button" onClick={onOpenAdvanced}>
        {t('runtime.openAdvanced')}
      </button>
      <ProblemView error={action.error} />
    </section>
  );
}

/** Stands in front of the chat until the model can answer (above it while the model is stopped), and runs the first-run check once. */
export function RuntimeGate({ runtime, store, onOpenAdvanced, children }: Props) {
  const state = useStatus(store);
  const [continued, setContinued] = useState(false);
  const [adding, setAdding] = useState<'service' | 'server' | null>(null);
  const [smoke, setSmoke] = useState<SmokeState>({ kind: 'idle' });
  const setup = useRef(false);
  const shownGeneration = useRef<number | null>(null);

  if (state.status?.phase.kind === 'notConfigured') setup.current = true;
  const view = gateView(state, {
    setup: setup.current,
    continued,
    shownGeneration: shownGeneration.current,
    adding: adding !== null,
  });
  if (view.kind === 'chat' && state.status) shownGeneration.current = state.status.configGeneration;

  const needsCheck = view.kind === 'setupCheck' && smoke.kind === 'idle';
  useEffect(() => {
    if (!needsCheck) return;
    setSmoke({ kind: 'running' });
    runtime.call('smoke').then(
      (result) => setSmoke({ kind: 'done', result }),
      (error) => setSmoke({ kind: 'failed', error }),
    );
  }, [needsCheck, runtime]);

  let gate: ReactNode = null;
  if (view.kind === 'setupCheck') {
    gate = <SetupCheck smoke={smoke} onContinue={() => setContinued(true)} onOpenAdvanced={onOpenAdvanced} />;
  } else if (view.kind === 'firstRun') {
    gate = <FirstRunScreen runtime={runtime} store={store} adding={adding} onAdding={setAdding} />;
  } else if (view.kind !== 'chat') {
    gate = <ServerGate view={view} runtime={runtime} store={store} onOpenAdvanced={onOpenAdvanced} />;
  }

  // A stopped model leaves the conversations in sight under its line: a
  // question sent meanwhile (from Quick ask, say) shows at once, with why it
  // wasn't answered and the same Start.
  const covers = gate !== null && view.kind !== 'stopped';
  return (
    <>
      {gate}
      <div className="gate-covered" hidden={covers}>
        {children}
      </div>
    </>
  );
}
