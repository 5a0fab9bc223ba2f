// What a fit verdict says to people: the plain badge of a catalogue model,
// the short form, and the detailed text with its figures.

import type { Translate } from '../i18n/I18nProvider';
import { formatMib } from '../units';
import type { FitFields, FitVerdict } from './records';

export type PlainFit = 'good' | 'slower' | 'slow' | 'tooBig';
export type FitTone = 'good' | 'attention' | 'failed';

const PLAIN: Record<FitVerdict['kind'], PlainFit> = {
  fitsInVram: 'good',
  fitsWithSpill: 'slower',
  cpuOnly: 'slow',
  needsMoreRam: 'tooBig',
  wontFit: 'tooBig',
};

export const plainFit = (verdict: FitVerdict): PlainFit => PLAIN[verdict.kind];

export function fitTone(verdict: FitVerdict): FitTone {
  if (verdict.kind === 'fitsInVram') return 'good';
  return verdict.kind === 'fitsWithSpill' || verdict.kind === 'cpuOnly' ? 'attention' : 'failed';
}

/** The detailed text of a verdict, sizes in the interface language. */
export function fitDetailText(verdict: FitVerdict, t: Translate, lang: string): string {
  const size = (mib: number) => formatMib(mib, lang);
  switch (verdict.kind) {
    case 'fitsInVram':
      return t('fit.fitsInVram');
    case 'fitsWithSpill':
      return t('fit.fitsWithSpill', { ram: size(verdict.ramMib) });
    case 'cpuOnly':
      return t('fit.cpuOnly');
    case 'needsMoreRam':
      return t('fit.needsMoreRam', { need: size(verdict.needMib), have: size(verdict.haveMib) });
    case 'wontFit':
      return t('fit.wontFit', { need: size(verdict.needGpuMib), have: size(verdict.haveGpuMib) });
  }
}

/** Where the memory goes: the tooltip of the detailed badge. */
export function fitBreakdown(fit: FitFields, t: Translate, lang: string): string {
  return t('fit.detail', {
    weights: formatMib(fit.weightsMib, lang),
    context: formatMib(fit.contextMib, lang),
    compute: formatMib(fit.computeMib, lang),
  });
}
