// Which interface language to show: the user's stored choice, else the first
// of the system's preferred languages that we have a catalog for, else English.

import { isLanguageTag, type LanguageTag } from './catalogs';

export const LANGUAGE_STORAGE_KEY = 'zqv.lang';

export function matchLanguage(preferred: readonly string[]): LanguageTag {
  for (const tag of preferred) {
    const lower = tag.toLowerCase();
    if (lower.startsWith('zh')) {
      return /^zh-(hant|tw|hk|mo)\b/.test(lower) ? 'zh-Hant' : 'zh-Hans';
    }
    if (lower === 'ja' || lower.startsWith('ja-')) return 'ja';
    if (lower === 'ko' || lower.startsWith('ko-')) return 'ko';
    if (lower === 'en' || lower.startsWith('en-')) return 'en';
  }
  return 'en';
}

export function storedLanguage(storage: Storage | undefined = safeLocalStorage()): LanguageTag | null {
  try {
    const value = storage?.getItem(LANGUAGE_STORAGE_KEY);
    return isLanguageTag(value) ? value : null;
  } catch {
    return null;
  }
}

export function storeLanguage(tag: LanguageTag, storage: Storage | undefined = safeLocalStorage()): void {
  try {
    storage?.setItem(LANGUAGE_STORAGE_KEY, tag);
  } catch {
    // Storage can be unavailable; the choice then lasts for this page only.
  }
}

export function initialLanguage(): LanguageTag {
  const preferred = typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);
  return storedLanguage() ?? matchLanguage(preferred.filter(Boolean));
}

function safeLocalStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
