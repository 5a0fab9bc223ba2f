// The advanced runtime form's rules: its defaults, its choices, and which
// model its preview and the sampling form are about.

import { AGENT_CONTEXT_TOKENS } from './agentContext';
import type { Device, ModelRow, RuntimeSettings, Source } from './records';

/** What "Reset to defaults" puts back. */
export const DEFAULT_RUNTIME: Readonly<RuntimeSettings> = Object.freeze({
  slots: 2,
  ctxPerSlot: null,
  kv: 'q8_0',
  marginMib: 1024,
  device: null,
  threads: null,
  reasoningBudget: null,
  idleUnloadSecs: 900,
  gdnWorkaround: false,
});

export const CONTEXT_CHOICES = [16384, 32768, 65536, 131072, 262144] as const;
export const IDLE_CHOICES = [0, 300, 900, 1800, 3600] as const;

/**
 * The context sizes offered: none below what the agent needs (the app gives
 * a conversation that much anyway), none above what the model takes, all of
 * those when no model is known.
 */
export function contextChoices(maxContext: number | null): number[] {
  return CONTEXT_CHOICES.filter(
    (tokens) => tokens >= AGENT_CONTEXT_TOKENS && (maxContext === null || tokens <= maxContext),
  );
}

/** A device as the picker names it: backend and name, Apple's backend by its own name. */
export function deviceLabel(device: Device): string {
  return `${device.backend === 'MTL' ? 'Metal' : device.backend} · ${device.name}`;
}

export function sameRuntime(a: RuntimeSettings, b: RuntimeSettings): boolean {
  return (Object.keys(DEFAULT_RUNTIME) as Array<keyof RuntimeSettings>).every((key) => a[key] === b[key]);
}

/** The model the source names, or else the catalogue's first. */
export function formModel(source: Source, rows: readonly ModelRow[]): ModelRow | null {
  if (source.kind === 'local') {
    const named = rows.find((row) => row.id === source.model);
    if (named) return named;
  }
  return rows.find((row) => row.custom === null) ?? null;
}

/** A number field's text as a whole number, or null when empty or not a number. */
export function wholeOrNull(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Math.trunc(Number(text));
  return Number.isFinite(value) ? value : null;
}
