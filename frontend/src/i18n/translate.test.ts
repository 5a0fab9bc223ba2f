import { describe, expect, it } from 'vitest';
import type { Catalogs } from './catalogs';
import { lookupText } from './catalogs';
import { matchLanguage } from './language';
import { translate } from './translate';

const catalogs: Catalogs = {
  en: {
    tray: { quit: 'Quit Quorlin', unread: '{count} unread' },
    only: { english: 'English only' },
    files: '{count, plural, one {# file} other {# files}}',
    pair: 'Let {name} in on {channel}?',
  },
  ja: {
    _review: 'Machine-drafted.',
    tray: { quit: 'Quorlin を終了', unread: '未読 {count} 件' },
    pair: '{channel} の {name} を許可しますか？',
  },
};

describe('translate', () => {
  it.each([
    ['an existing key', 'ja', 'tray.quit', {}, 'Quorlin を終了'],
    ['a language without a catalog falls back to English', 'fr', 'tray.quit', {}, 'Quit Quorlin'],
    ['a near-miss tag is not matched by prefix', 'ja-JP', 'tray.quit', {}, 'Quit Quorlin'],
    ['a key the language lacks falls back to English', 'ja', 'only.english', {}, 'English only'],
    ['a key missing everywhere shows the key', 'ja', 'no.such.key', {}, 'no.such.key'],
    ['a key naming a group is no text', 'en', 'tray', {}, 'tray'],
    ['placeholders are filled', 'en', 'tray.unread', { count: 3 }, '3 unread'],
    ['a placeholder without a value stays as written', 'en', 'tray.unread', {}, '{count} unread'],
    [
      'a translation may reorder placeholders',
      'ja',
      'pair',
      { name: 'Ana', channel: 'Slack' },
      'Slack の Ana を許可しますか？',
    ],
    ['only some placeholders given', 'en', 'pair', { name: 'Ana' }, 'Let Ana in on {channel}?'],
    ['plural forms', 'en', 'files', { count: 1 }, '1 file'],
    ['plural forms, other', 'en', 'files', { count: 4 }, '4 files'],
  ])('%s', (_case, lang, key, params, expected) => {
    expect(translate(lang, key, params, catalogs)).toBe(expected);
  });

  it('keeps a value that looks like a placeholder as plain text', () => {
    expect(translate('en', 'pair', { name: '{channel}', channel: 'Slack' }, catalogs)).toBe('Let {channel} in on Slack?');
  });

  it('reads the review note only where a catalog has one', () => {
    expect(lookupText(catalogs.ja, '_review')).toBe('Machine-drafted.');
    expect(lookupText(catalogs.en, '_review')).toBeUndefined();
  });
});

describe('matchLanguage', () => {
  it.each([
    [['zh-TW'], 'zh-Hant'],
    [['zh-Hant-HK'], 'zh-Hant'],
    [['zh-CN'], 'zh-Hans'],
    [['zh'], 'zh-Hans'],
    [['ja-JP'], 'ja'],
    [['ko-KR', 'en'], 'ko'],
    [['fr-FR', 'ja'], 'ja'],
    [['fr-FR'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (preferred, expected) => {
    expect(matchLanguage(preferred)).toBe(expected);
  });
});
