// Figures of the runtime screens, in the interface language.

function numberFormat(lang: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  try {
    return new Intl.NumberFormat(lang, options);
  } catch {
    return new Intl.NumberFormat('en', options);
  }
}

/** A download rate in bytes per second, as megabytes per second with at most one decimal. */
export function formatRate(bytesPerSecond: number, lang: string): string {
  return numberFormat(lang, {
    style: 'unit',
    unit: 'megabyte-per-second',
    unitDisplay: 'short',
    maximumFractionDigits: 1,
  }).format(bytesPerSecond / 1e6);
}

type DurationFormatCtor = new (
  lang: string,
  options: { style: 'short' },
) => { format(duration: Record<string, number>): string };

/**
 * Time left, to the whole second and never below zero: hours and minutes, and
 * seconds only while under a minute, in the short duration style.
 */
export function formatRemaining(seconds: number, lang: string): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const parts: Record<string, number> =
    total < 60 ? { seconds: total } : { hours: Math.floor(total / 3600), minutes: Math.floor((total % 3600) / 60) };
  const DurationFormat = (Intl as unknown as { DurationFormat?: DurationFormatCtor }).DurationFormat;
  // The duration format leaves out units that are zero, so no time at all reads as nothing.
  if (DurationFormat && total > 0) {
    try {
      return new DurationFormat(lang, { style: 'short' }).format(parts);
    } catch {
      // Falls back to the unit formats below.
    }
  }
  const units: Array<[string, 'hour' | 'minute' | 'second']> = [
    ['hours', 'hour'],
    ['minutes', 'minute'],
    ['seconds', 'second'],
  ];
  const shown = units
    .filter(([name]) => parts[name] !== undefined && (parts[name] > 0 || total === 0))
    .map(([name, unit]) => numberFormat(lang, { style: 'unit', unit, unitDisplay: 'short' }).format(parts[name]));
  try {
    return new Intl.ListFormat(lang, { type: 'unit', style: 'short' }).format(shown);
  } catch {
    return shown.join(' ');
  }
}

/** A context size in tokens, as thousands of 1024 with at most one decimal and "K". */
export function formatContext(tokens: number, lang: string): string {
  return `${numberFormat(lang, { maximumFractionDigits: 1 }).format(tokens / 1024)}K`;
}

/** Stands for a figure the runtime couldn't write as a number (it arrives as null). */
export const NO_FIGURE = '—';
