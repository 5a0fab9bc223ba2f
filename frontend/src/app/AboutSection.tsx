import { useEffect, useState } from 'react';
import { getBuildInfo } from '../commands';
import { ProblemView } from '../components/ProblemView';
import type { BuildInfo } from '../contract';
import { useT } from '../i18n/I18nProvider';

export function AboutSection() {
  const t = useT();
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

  const rows: Array<[string, string]> = [
    [t('settings.about.version'), `${info.version} (${info.describe})`],
    [t('settings.about.builtAt'), info.builtAt ?? t('settings.about.unknown')],
    [t('settings.about.commit'), info.gitSha],
    [t('settings.about.edition'), `${info.brand}/${info.variant}/${info.channel}`],
    [t('settings.about.feed'), info.feed ?? t('settings.about.noFeed')],
  ];
  return (
    <div className="about">
      <p className="about-summary">{info.summary}</p>
      <dl className="facts">
        {rows.map(([term, value]) => (
          <div key={term} className="fact">
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
