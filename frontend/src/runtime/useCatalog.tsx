import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import type { RuntimeClient } from './client';
import type { ModelRow } from './records';
import type { StatusState, StatusStore } from './statusStore';
import { useStatus } from './useStatus';

export interface CatalogState {
  rows: ModelRow[];
  error: unknown;
}

/** What the model list depends on: it is asked again when any of this changes. */
function catalogKey({ status, download }: StatusState): string {
  return JSON.stringify([
    download?.modelId,
    download?.component,
    download?.state,
    status?.settings.source,
    status?.settings.customModels.map((m) => m.id),
    status?.modelsDir,
    status?.settings.runtime,
    status?.configGeneration,
  ]);
}

/**
 * The "catalog" answer, kept fresh as downloads end and settings change; asks
 * nothing while `enabled` is off (before the first status, nothing shows it).
 */
function useCatalogAnswer(runtime: RuntimeClient, state: StatusState, enabled: boolean): CatalogState {
  const [result, setResult] = useState<CatalogState>({ rows: [], error: null });
  const key = catalogKey(state);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    runtime.call('catalog').then(
      (rows) => current && setResult({ rows, error: null }),
      (error) => current && setResult((r) => ({ rows: r.rows, error })),
    );
    return () => {
      current = false;
    };
  }, [runtime, key, enabled]);
  return result;
}

const SharedCatalog = createContext<CatalogState | null>(null);

/** One model list for every section below it, instead of one request each. */
export function CatalogProvider({
  runtime,
  store,
  children,
}: {
  runtime: RuntimeClient;
  store: StatusStore;
  children: ReactNode;
}) {
  const state = useStatus(store);
  const catalog = useCatalogAnswer(runtime, state, state.status !== null);
  return <SharedCatalog.Provider value={catalog}>{children}</SharedCatalog.Provider>;
}

/** The model list: the shared one when a provider is above, else this component's own. */
export function useCatalog(runtime: RuntimeClient, state: StatusState): CatalogState {
  const shared = useContext(SharedCatalog);
  const own = useCatalogAnswer(runtime, state, shared === null && state.status !== null);
  return shared ?? own;
}
