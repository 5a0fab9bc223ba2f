// The five locale catalogs. The desktop back end embeds these same files for the
// texts it shows itself (tray, dialogs, chat replies), so their shape is shared:
// nested objects whose leaf strings are named by the member path joined with ".".
// English, which every language falls back to, is part of the page and is
// parsed the first time it is needed; each other catalog is fetched when its
// language is chosen (`loadCatalog`), so a start reads one catalog, not five.
import englishText from '../../locales/en.json?raw';

export type Catalog = { readonly [member: string]: string | Catalog };

export const LANGUAGE_TAGS = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko'] as const;
export type LanguageTag = (typeof LANGUAGE_TAGS)[number];

/** Each language by its own name, as a language menu shows it. */
export const LANGUAGE_NAMES: Readonly<Record<LanguageTag, string>> = {
  en: 'English',
  'zh-Hans': '简体中文',
  'zh-Hant': '繁體中文',
  ja: '日本語',
  ko: '한국어',
};

export type Catalogs = Readonly<Record<string, Catalog>>;

type OtherTag = Exclude<LanguageTag, 'en'>;

const CATALOG_FILES: Readonly<Record<OtherTag, () => Promise<{ default: string }>>> = {
  'zh-Hans': () => import('../../locales/zh-Hans.json?raw'),
  'zh-Hant': () => import('../../locales/zh-Hant.json?raw'),
  ja: () => import('../../locales/ja.json?raw'),
  ko: () => import('../../locales/ko.json?raw'),
};

const loaded: Record<string, Catalog> = {};
let english: Catalog | undefined;
Object.defineProperty(loaded, 'en', {
  enumerable: true,
  get: () => (english ??= JSON.parse(englishText) as Catalog),
});

/** English and each catalog loaded so far, by language tag. */
export const CATALOGS: Catalogs = loaded;

const loading = new Map<LanguageTag, Promise<void>>();

export function isCatalogLoaded(tag: LanguageTag): boolean {
  return Object.hasOwn(loaded, tag);
}

/** Makes the language's catalog part of CATALOGS; settles once it is, or once it can't be. */
export function loadCatalog(tag: LanguageTag): Promise<void> {
  if (tag === 'en' || isCatalogLoaded(tag)) return Promise.resolve();
  let promise = loading.get(tag);
  if (!promise) {
    promise = CATALOG_FILES[tag]().then(({ default: text }) => {
      loaded[tag] = JSON.parse(text) as Catalog;
    });
    loading.set(tag, promise);
  }
  return promise;
}

export function isLanguageTag(value: unknown): value is LanguageTag {
  return typeof value === 'string' && (LANGUAGE_TAGS as readonly string[]).includes(value);
}

/** The text at a dotted key, or undefined when the key is missing or names a group. */
export function lookupText(catalog: Catalog | undefined, key: string): string | undefined {
  let node: string | Catalog | undefined = catalog;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}
