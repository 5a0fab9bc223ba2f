// The five locale catalogs. The desktop back end embeds these same files for the
// texts it shows itself (tray, dialogs, chat replies), so their shape is shared:
// nested objects whose leaf strings are named by the member path joined with ".".

import en from '../../locales/en.json';
import ja from '../../locales/ja.json';
import ko from '../../locales/ko.json';
import zhHans from '../../locales/zh-Hans.json';
import zhHant from '../../locales/zh-Hant.json';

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

export const CATALOGS: Catalogs = {
  en,
  'zh-Hans': zhHans,
  'zh-Hant': zhHant,
  ja,
  ko,
};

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
