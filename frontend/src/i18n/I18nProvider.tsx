import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { LANGUAGE_STORAGE_KEY, initialLanguage, storeLanguage, storedLanguage } from './language';
import { isCatalogLoaded, loadCatalog, type LanguageTag } from './catalogs';
import { translate, type MessageParams } from './translate';

export type Translate = (key: string, params?: MessageParams) => string;

interface I18n {
  lang: LanguageTag;
  setLang(tag: LanguageTag): void;
  t: Translate;
}

const I18nContext = createContext<I18n | null>(null);

export function I18nProvider({ initial, children }: { initial?: LanguageTag; children: ReactNode }) {
  const [lang, setShownLang] = useState<LanguageTag>(() => initial ?? initialLanguage());
  // A language shows once its texts are there; until then the page stays in the one before.
  const setLangState = useCallback((tag: LanguageTag) => {
    if (isCatalogLoaded(tag)) setShownLang(tag);
    else
      void loadCatalog(tag)
        .catch(() => undefined)
        .then(() => setShownLang(tag));
  }, []);

  const setLang = useCallback(
    (tag: LanguageTag) => {
      storeLanguage(tag);
      setLangState(tag);
    },
    [setLangState],
  );

  // The quick-ask window is a second page of the same origin: follow a choice made in the main one.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== LANGUAGE_STORAGE_KEY) return;
      const tag = storedLanguage();
      if (tag) setLangState(tag);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [setLangState]);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const value = useMemo<I18n>(
    () => ({ lang, setLang, t: (key, params) => translate(lang, key, params) }),
    [lang, setLang],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  const i18n = useContext(I18nContext);
  if (!i18n) throw new Error('useI18n needs an I18nProvider above it');
  return i18n;
}

/** The `t(key, params)` of the current language. */
export function useT(): Translate {
  return useI18n().t;
}
