// Catalog lookup with fallbacks, and message formatting.
//
// A key missing in the chosen language falls back to English, and a key missing
// there too shows as the key itself, so a gap is visible rather than blank.
// Texts are ICU MessageFormat ("{name}", plurals, number skeletons); a
// placeholder without a value stays as written, as the back end's own lookup does.

import IntlMessageFormat from 'intl-messageformat';
import { CATALOGS, lookupText, type Catalogs } from './catalogs';

export type MessageParams = Readonly<Record<string, string | number>>;

export function translate(lang: string, key: string, params: MessageParams = {}, catalogs: Catalogs = CATALOGS): string {
  const text = lookupText(catalogs[lang], key) ?? lookupText(catalogs.en, key);
  if (text === undefined) return key;
  return formatMessage(text, lang, params);
}

/** True when the key has a text in the language or in English. */
export function hasText(lang: string, key: string, catalogs: Catalogs = CATALOGS): boolean {
  return (lookupText(catalogs[lang], key) ?? lookupText(catalogs.en, key)) !== undefined;
}

const compiled = new Map<string, IntlMessageFormat | null>();

function compile(text: string, locale: string): IntlMessageFormat | null {
  const cacheKey = `${locale}\u0000${text}`;
  let format = compiled.get(cacheKey);
  if (format === undefined) {
    try {
      // Tags stay plain text: catalog texts are never markup.
      format = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true });
    } catch {
      format = null;
    }
    compiled.set(cacheKey, format);
  }
  return format;
}

const PLACEHOLDER = /\{\s*([A-Za-z0-9_]+)\s*[,}]/g;

export function formatMessage(text: string, locale: string, params: MessageParams): string {
  if (!text.includes('{')) return text;
  const values: Record<string, string | number> = {};
  for (const [, name] of text.matchAll(PLACEHOLDER)) values[name] = `{${name}}`;
  Object.assign(values, params);
  const format = compile(text, locale);
  if (format) {
    try {
      const out = format.format(values);
      if (typeof out === 'string') return out;
    } catch {
      // Falls through to plain substitution, e.g. a plural given a text.
    }
  }
  return substitute(text, params);
}

/** Replaces each "{name}" in turn, as the back end does. */
function substitute(text: string, params: MessageParams): string {
  let out = text;
  for (const [name, value] of Object.entries(params)) out = out.split(`{${name}}`).join(String(value));
  return out;
}
