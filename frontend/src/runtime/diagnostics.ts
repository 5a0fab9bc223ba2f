// The diagnostics report as people read it: sections of labelled lines, and
// the whole report as text for a bug report.

import type { Translate } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import { formatMib } from '../units';
import { NO_FIGURE } from './format';
import { fitDetailText } from './fit';
import type { Diagnostics } from './records';

export interface ReportLine {
  /** A catalog key. */
  label: string;
  value: string;
  /** Program text (a command line, log lines, a server's answer): shown as it is. */
  code?: boolean;
}

export interface ReportSection {
  /** A catalog key. */
  title: string;
  lines: ReportLine[];
}

/** Every counter of the shim's, "group.name: count", the ones still at 0 left out. */
function counters(stats: unknown, prefix = ''): string[] {
  if (typeof stats !== 'object' || stats === null || Array.isArray(stats)) return [];
  return Object.entries(stats).flatMap(([name, value]) => {
    const path = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'number') return value === 0 ? [] : [`${path}: ${value}`];
    return counters(value, path);
  });
}

const written = (value: unknown) => JSON.stringify(value, null, 2);

export function reportSections(report: Diagnostics, t: Translate, lang: string): ReportSection[] {
  const none = t('diagnostics.none');
  const { hardware, active, bench } = report;
  const devices = hardware?.devices.map(
    (d) =>
      `${d.backend} · ${d.name}: ${t('diagnostics.free', { free: formatMib(d.freeMib, lang), total: formatMib(d.totalMib, lang) })}`,
  );
  const nvidia = report.nvidia?.map(([used, total]) =>
    t('diagnostics.used', { used: formatMib(used, lang), total: formatMib(total, lang) }),
  );
  const cores = hardware?.physicalCores ?? null;
  return [
    {
      title: 'diagnostics.hardware',
      lines: hardware
        ? [
            { label: 'diagnostics.system', value: `${hardware.os} · ${hardware.arch}` },
            { label: 'diagnostics.cores', value: cores === null ? none : String(cores) },
            {
              label: 'diagnostics.memory',
              value: t('diagnostics.free', {
                free: formatMib(hardware.ramAvailableMib, lang),
                total: formatMib(hardware.ramTotalMib, lang),
              }),
            },
            { label: 'diagnostics.devices', value: devices?.length ? devices.join('\n') : none },
            { label: 'diagnostics.nvidia', value: nvidia?.length ? nvidia.join('\n') : none },
          ]
        : [{ label: 'diagnostics.hardware', value: t('diagnostics.unknown') }],
    },
    {
      title: 'diagnostics.runtime',
      lines: [{ label: 'diagnostics.version', value: report.runtimeVersion ?? none }],
    },
    {
      title: 'diagnostics.active',
      lines: active
        ? [
            { label: 'diagnostics.model', value: active.label },
            { label: 'diagnostics.context', value: String(active.contextWindow) },
            { label: 'diagnostics.slots', value: String(active.slots) },
            { label: 'diagnostics.device', value: active.device ?? none },
            { label: 'diagnostics.fit', value: active.verdict ? fitDetailText(active.verdict, t, lang) : none },
            {
              label: 'diagnostics.warnings',
              value: active.warnings.length ? active.warnings.map((w) => problemSentence(w, lang)).join('\n') : none,
            },
          ]
        : [{ label: 'diagnostics.model', value: none }],
    },
    {
      title: 'diagnostics.server',
      lines: [
        { label: 'diagnostics.commandLine', value: report.argv.length ? report.argv.join(' ') : none, code: true },
        { label: 'diagnostics.log', value: report.logTail.length ? report.logTail.join('\n') : none, code: true },
        { label: 'diagnostics.props', value: report.props === null ? none : written(report.props), code: true },
      ],
    },
    {
      title: 'diagnostics.shim',
      lines: [
        { label: 'diagnostics.address', value: report.shimUrl, code: true },
        { label: 'diagnostics.counters', value: counters(report.shimStats).join('\n') || none, code: true },
      ],
    },
    {
      title: 'diagnostics.bench',
      lines: [
        {
          label: 'diagnostics.benchResult',
          value: bench
            ? [
                t('local.bench.prompt', { tps: bench.promptTps ?? NO_FIGURE }),
                t('local.bench.gen', { tps: bench.genTps ?? NO_FIGURE }),
              ].join('\n')
            : none,
        },
        {
          label: 'diagnostics.benchError',
          value: report.benchError
            ? [problemSentence(report.benchError, lang), report.benchError.detail].filter(Boolean).join('\n')
            : none,
        },
      ],
    },
    {
      title: 'diagnostics.paths',
      lines: [
        { label: 'diagnostics.path.data', value: report.paths.data, code: true },
        { label: 'diagnostics.path.codexHome', value: report.paths.codexHome, code: true },
        { label: 'diagnostics.path.runtime', value: report.paths.runtime, code: true },
        { label: 'diagnostics.path.workspace', value: report.paths.workspace, code: true },
        { label: 'diagnostics.path.models', value: report.paths.models, code: true },
      ],
    },
  ];
}

/** The whole report for a bug report: every member, as the runtime gave it. */
export function reportText(report: Diagnostics): string {
  return written(report) + '\n';
}
