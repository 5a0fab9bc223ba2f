import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import { renderRuntime } from '../test/runtime';
import { DiagnosticsSection } from './DiagnosticsSection';
import { reportSections, reportText } from './diagnostics';
import { diagnosticsReport } from './fakeRuntime';

const t = (key: string, params?: Record<string, string | number>) => translate('en', key, params);

describe('the diagnostics report', () => {
  it('reads as sections, with what is missing said so and counters at 0 left out', () => {
    const sections = reportSections(
      diagnosticsReport({
        nvidia: [[1024, 8192]],
        argv: [],
        benchError: { code: 'benchFailed', params: {}, detail: 'timed out after 15 minutes' },
      }),
      t,
      'en',
    );
    expect(sections.map((s) => t(s.title))).toEqual([
      'Hardware',
      'Runtime',
      'Model in use',
      'Model server',
      'Model requests',
      'Speed test',
      'Folders',
    ]);
    const line = (label: string) => sections.flatMap((s) => s.lines).find((l) => t(l.label) === label)?.value;
    expect(line('NVIDIA graphics memory')).toBe('1 GB used of 8 GB');
    expect(line('Memory')).toBe('11.7 GB free of 16 GB');
    expect(line('Command line')).toBe('None');
    expect(line('Counters')).toBe('requests: 3\nrule10.routed: 3');
    expect(line('Last failure')).toBe('The speed test didn’t finish.\ntimed out after 15 minutes');
    expect(line('Agent’s home')).toBe('/home/you/.marrowby');
  });

  it('shows the report once gathered and copies all of it', async () => {
    const user = userEvent.setup();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderRuntime((props) => <DiagnosticsSection runtime={props.runtime} />);
    await user.click(screen.getByRole('button', { name: 'Gather the report' }));
    const server = await screen.findByRole('region', { name: 'Model server' });
    expect(within(server).getByText(/llama-server -m/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Copy the report' }));
    expect(writeText).toHaveBeenCalledWith(reportText(diagnosticsReport()));
    expect(screen.getByRole('status')).toHaveTextContent('The report is on the clipboard.');
    expect(screen.getByRole('button', { name: 'Gather it again' })).toBeInTheDocument();
  });
});
