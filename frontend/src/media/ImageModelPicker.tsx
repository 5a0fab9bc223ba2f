import { useEffect, useState, useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from '../runtime/client';
import type { StatusStore } from '../runtime/statusStore';

/** The image model a conversation's create_image calls use; shown when there is a choice. */
export function ImageModelPicker({
  runtime,
  store,
  threadId,
}: {
  runtime: RuntimeClient;
  store: StatusStore;
  threadId: string | null;
}) {
  const { t } = useI18n();
  const { status } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const models = status?.imageModels ?? [];
  const [chosen, setChosen] = useState<Record<string, string>>({});
  useEffect(() => {
    runtime.call('chatImageModels').then(
      (map) => setChosen(map && typeof map === 'object' ? map : {}),
      () => undefined,
    );
  }, [runtime, threadId]);
  if (threadId === null || models.length < 2) return null;
  const defaultId = status?.defaultImageModel ?? models[0]?.id ?? '';
  const current = models.some((m) => m.id === chosen[threadId]) ? chosen[threadId] : defaultId;
  const choose = (model: string) => {
    setChosen((map) => ({ ...map, [threadId]: model }));
    void runtime.call('setChatImageModel', { threadId, model }).catch(() => undefined);
  };
  return (
    <label className="model-picker">
      <span className="muted">{t('chat.imageModel')}</span>
      <select className="select" value={current} onChange={(e) => choose(e.target.value)}>
        {models.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name}
          </option>
        ))}
      </select>
    </label>
  );
}
