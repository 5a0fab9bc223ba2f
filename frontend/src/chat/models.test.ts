import { describe, expect, it } from 'vitest';
import { defaultSettings, defaultStatus, LOCAL_CHOICE } from '../runtime/fakeRuntime';
import { modelChoices } from './models';

const remote = { ...LOCAL_CHOICE, id: 'ab12', name: 'Fast service', kind: 'service' as const, slug: 'zqv-m-ab12' };

describe('conversation models', () => {
  it.each([
    ['the name the person gave the local model', { settings: defaultSettings({ localName: 'My Qwen' }) }, 'My Qwen'],
    ['else the model the local server runs', {}, 'Qwen3 8B'],
    ['else nothing, for the page to say "a model on this computer"', { active: null }, ''],
  ])('shows the local model by %s, never by its id', (_case, change, name) => {
    const [local] = modelChoices(defaultStatus(change)).options;
    expect(local).toMatchObject({ id: 'local', name });
  });

  it('carries whether each model can answer now', () => {
    const status = defaultStatus({
      models: [
        { ...LOCAL_CHOICE, state: 'error' },
        { ...remote, state: 'ready' },
      ],
    });
    expect(modelChoices(status).options.map((o) => [o.id, o.state, o.name])).toEqual([
      ['local', 'error', 'Qwen3 8B'],
      ['ab12', 'ready', 'Fast service'],
    ]);
  });
});
