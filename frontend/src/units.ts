// Sizes and times for people, in the interface language.

type Unit = 'byte' | 'kilobyte' | 'megabyte' | 'gigabyte';

function formatUnit(value: number, unit: Unit, fractionDigits: number, lang: string): string {
  const options: Intl.NumberFormatOptions = {
    style: 'unit',
    unit,
    unitDisplay: 'short',
    maximumFractionDigits: fractionDigits,
  };
  try {
    return new Intl.NumberFormat(lang, options).format(value);
  } catch {
    return new Intl.NumberFormat('en', options).format(value);
  }
}

function formatNumber(value: number, lang: string): string {
  try {
    return new Intl.NumberFormat(lang, { maximumFractionDigits: 0 }).format(value);
  } catch {
    return new Intl.NumberFormat('en', { maximumFractionDigits: 0 }).format(value);
  }
}

/** A size counted in MiB: gigabytes with at most one decimal from 1024 up, else whole megabytes. */
export function formatMib(mib: number, lang: string): string {
  return mib >= 1024 ? formatUnit(mib / 1024, 'gigabyte', 1, lang) : formatUnit(mib, 'megabyte', 0, lang);
}

/**
 * A size counted in bytes, in decimal units: gigabytes from 10^9 up, else
 * whole megabytes; below a megabyte (a text's limit) kilobytes, so that it
 * never reads as nothing.
 */
export function formatBytes(bytes: number, lang: string): string {
  if (bytes < 1e6) return formatUnit(bytes / 1e3, 'kilobyte', 1, lang);
  return bytes >= 1e9 ? formatUnit(bytes / 1e9, 'gigabyte', 1, lang) : formatUnit(bytes / 1e6, 'megabyte', 0, lang);
}

/**
 * A file's size, in the largest decimal unit that keeps it at 1 or more.
 * Bytes take the symbol B: the platform's short form spells "byte" out in
 * several languages ("25 byte").
 */
export function formatFileSize(bytes: number, lang: string): string {
  if (bytes < 1e3) return `${formatNumber(bytes, lang)}\u00a0B`;
  if (bytes < 1e6) return formatUnit(bytes / 1e3, 'kilobyte', 0, lang);
  return bytes < 1e9 ? formatUnit(bytes / 1e6, 'megabyte', 1, lang) : formatUnit(bytes / 1e9, 'gigabyte', 1, lang);
}

/** An RFC 3339 time ("2026-12-19T12:42:03.9+01:00") as a date and time of this computer; as it came when unreadable. */
export function formatLocalTime(value: string, lang: string): string {
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return value;
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(at);
  } catch {
    return at.toLocaleString();
  }
}

/** A day ("2026-12-27", as the runtime counts days) as a date of the interface language; as it came when unreadable. */
export function formatDay(day: string, lang: string, style: 'medium' | 'long' = 'medium'): string {
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!parts) return day;
  const at = new Date(Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])));
  if (Number.isNaN(at.getTime())) return day;
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: style, timeZone: 'UTC' }).format(at);
  } catch {
    return day;
  }
}
