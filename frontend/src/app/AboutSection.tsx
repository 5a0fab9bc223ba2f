import { useEffect, useState } from 'react';
import { getBuildInfo } from '../commands';
import { Facts } from '../components/Facts';
import { ProblemView } from '../components/ProblemView';
import type { BuildInfo } from '../contract';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { hasText } from '../i18n/translate';

/** A build day ("2026-11-01") in the reader's language; as it came when it doesn't read as one. */
function buildDay(day: string, lang: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  if (Number.isNaN(date.getTime())) return day;
  return new Intl.DateTimeFormat(lang, { dateStyle: 'long', timeZone: 'UTC' }).format(date);
}

/** A code of the build's edition in words, or the code itself when the catalogs have none. */
const codeWords = (t: Translate, lang: string, key: string, code: string) =>
  hasText(lang, `${key}.${code}`) ? t(`${key}.${code}`) : code;

export function AboutSection() {
  const { lang, t } = useI18n();
  const [info, setInfo] = useState<BuildInfo | null>(null);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    let live = true;
    getBuildInfo().then(
      (value) => live && setInfo(value),
      (failure) => live && setError(failure),
    );
    return () => {
      live = false;
    };
  }, []);

  if (error) return <ProblemView error={error} />;
  if (!info) return <p className="muted">{t('settings.app.loading')}</p>;

  const builtOn = info.builtAt === null ? null : buildDay(info.builtAt, lang);
  // In the page's language; the back end's summary line is the log's.
  const summary =
    builtOn === null
      ? t('settings.about.summary', { version: info.version, describe: info.describe })
      : t('settings.about.summaryBuilt', { version: info.version, describe: info.describe, date: builtOn });
  const edition = t('settings.about.editionText', {
    brand: codeWords(t, lang, 'settings.about.brands', info.brand),
    variant: codeWords(t, lang, 'settings.about.variants', info.variant),
    channel: codeWords(t, lang, 'settings.about.channels', info.channel),
  });
  const rows: Array<[string, string]> = [
    [t('settings.about.version'), `${info.version} (${info.describe})`],
    [t('settings.about.builtAt'), builtOn ?? t('settings.about.unknown')],
    [t('settings.about.commit'), info.gitSha],
    [t('settings.about.edition'), edition],
    [t('settings.about.feed'), info.feed ?? t('settings.about.noFeed')],
  ];
  return (
    <div className="about">
      <p className="about-summary">{summary}</p>
      <Facts rows={rows} />
    </div>
  );
}
