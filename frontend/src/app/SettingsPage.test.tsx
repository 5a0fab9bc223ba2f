import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { installBackend } from '../bridge';
import { callsOf, failingOn, renderWithFake } from '../test/render';
import { renderRuntime } from '../test/runtime';
import { SettingsPage } from './SettingsPage';

const INSTALL_ID = 'a1'.repeat(24);

describe('settings page', () => {
  it('loads the stored preferences and sends changes back whole', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<SettingsPage />, { prefs: { installId: INSTALL_ID, loginOffered: true } });

    const keepRunning = await screen.findByRole('checkbox', { name: /keep quorlin running/i });
    expect(keepRunning).toBeChecked();
    await user.click(keepRunning);

    await waitFor(() => expect(keepRunning).not.toBeChecked());
    expect(callsOf(fake, 'app_prefs_set').at(-1)?.args).toEqual({
      next: {
        keepRunning: false,
        quickAskEnabled: true,
        quickAskShortcut: 'CommandOrControl+Shift+Space',
        autoUpdate: true,
        loginOffered: true,
        installId: INSTALL_ID,
      },
    });
  });

  it('applies a new shortcut and shows why one is refused', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<SettingsPage />);
    const field = await screen.findByRole('textbox', { name: 'Shortcut' });
    const apply = screen.getByRole('button', { name: 'Apply' });
    // The stored "CommandOrControl" is written as this desktop's key name.
    expect(field).toHaveValue('Ctrl+Shift+Space');
    expect(apply).toBeDisabled();

    await user.clear(field);
    await user.type(field, 'Ctrl+Alt+K');
    await user.click(apply);
    await waitFor(() => expect(callsOf(fake, 'app_prefs_set')).toHaveLength(1));
    expect(await fake.invoke('app_prefs_get', {})).toMatchObject({ quickAskShortcut: 'Ctrl+Alt+K' });

    await user.clear(field);
    await user.type(field, 'Ctrl+Bogus+K{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(/^That shortcut can’t be used: .*unknown modifier/);
    // The back end kept the previous record; the typed text stays for correcting.
    expect(await fake.invoke('app_prefs_get', {})).toMatchObject({ quickAskShortcut: 'Ctrl+Alt+K' });
    expect(field).toHaveValue('Ctrl+Bogus+K');
  });

  it('reports a failed save that is not about the shortcut as such', async () => {
    const user = userEvent.setup();
    renderWithFake(<SettingsPage />, { backend: (fake) => failingOn(fake, 'app_prefs_set', 'disk full') });
    await user.click(await screen.findByRole('checkbox', { name: /keep quorlin running/i }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The setting couldn’t be saved: disk full');
  });

  it('turns start at login on, and shows the reason when the service fails', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<SettingsPage />);
    const login = await screen.findByRole('checkbox', { name: 'Open Quorlin when you sign in' });
    await waitFor(() => expect(login).toBeEnabled());
    await user.click(login);
    await waitFor(() => expect(login).toBeChecked());
    expect(await fake.invoke('login_item_get', {})).toBe(true);

    installBackend(failingOn(fake, 'login_item_set', { code: 'internal', detail: 'autostart folder is read-only' }));
    await user.click(login);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Something went wrong in the model runtime.');
    expect(within(alert).getByText('Technical details')).toBeInTheDocument();
    expect(within(alert).getByText('autostart folder is read-only')).toBeInTheDocument();
    expect(login).toBeChecked();
  });

  it('shows the build information', async () => {
    renderWithFake(<SettingsPage />, {
      buildInfo: {
        version: '0.1.6',
        gitSha: '0123456789ab',
        describe: 'v0.1.6',
        builtAt: '2026-11-01',
        brand: 'vemra',
        variant: 'std',
        channel: 'stable',
        feed: null,
        summary: 'Quorlin 0.1.6 (v0.1.6, built 2026-11-01) vemra/std/stable',
      },
    });
    expect(await screen.findByText('Quorlin 0.1.6 (v0.1.6, built on November 1, 2026)')).toBeInTheDocument();
    expect(screen.getByText('Standard edition for Vemra computers, stable channel')).toBeInTheDocument();
    expect(screen.getByText('0123456789ab')).toBeInTheDocument();
    // The Updates section below says that this build doesn't check, once.
    expect(screen.getAllByText('None').length).toBeGreaterThan(0);
    expect(await screen.findByText('This build doesn’t look for updates.')).toBeInTheDocument();
    expect(screen.getAllByText(/doesn’t (check|look) for updates/)).toHaveLength(1);
  });

  it('shows the build information in the chosen language', async () => {
    renderWithFake(<SettingsPage />, {
      lang: 'ko',
      buildInfo: {
        version: '0.1.6',
        gitSha: '0123456789ab',
        describe: 'v0.1.6',
        builtAt: '2026-11-01',
        brand: 'vemra',
        variant: 'std',
        channel: 'beta',
        feed: null,
        summary: 'Quorlin 0.1.6 (v0.1.6, built 2026-11-01) vemra/std/beta',
      },
    });
    expect(await screen.findByText('Quorlin 0.1.6(v0.1.6, 2026년 11월 1일 빌드)')).toBeInTheDocument();
    // A channel the catalogs don't name is shown by its code.
    expect(screen.getByText('Vemra 컴퓨터용 표준 에디션, beta')).toBeInTheDocument();
  });

  it('switches the interface language and remembers it', async () => {
    const user = userEvent.setup();
    renderWithFake(<SettingsPage />);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Interface language' }), '日本語');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('設定');
    expect(localStorage.getItem('zqv.lang')).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
  });

  it('shows the runtime’s sections from one model list', async () => {
    const { runtimeCalls } = renderRuntime((props) => (
      <SettingsPage runtime={{ client: props.runtime, store: props.store }} />
    ));
    expect(await screen.findByRole('article', { name: 'On this computer' })).toBeInTheDocument();
    expect(await screen.findByRole('option', { name: 'Qwen3 8B' })).toBeInTheDocument();
    for (const title of ['The agent’s model', 'Advanced model settings', 'New conversations', 'Web', 'Approvals']) {
      expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
    }
    expect(runtimeCalls('catalog')).toHaveLength(1);
  });
});
