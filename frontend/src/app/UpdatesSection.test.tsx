import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { EVENTS, type UpdateStatus } from '../contract';
import { FAKE_UPDATE } from '../fakeBackend';
import { callsOf, failingOn, renderWithFake } from '../test/render';
import { UpdateBanner } from './UpdateBanner';
import { rolloutShare, UpdatesSection } from './UpdatesSection';

const configured = (over: Partial<UpdateStatus>): UpdateStatus => ({ ...FAKE_UPDATE, configured: true, ...over });

describe('updates section', () => {
  it('disables checking and automatic updates in a build without an updater', async () => {
    renderWithFake(<UpdatesSection />);
    expect(await screen.findByText('This build doesn’t look for updates.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeDisabled();
    await waitFor(() => expect(screen.getByLabelText('Download updates in the background')).toBeDisabled());
  });

  it('shows an up-to-date note after a check that finds nothing', async () => {
    const { fake } = renderWithFake(<UpdatesSection />, { update: configured({}) });
    await userEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByText('You’re up to date.')).toBeInTheDocument();
    expect(callsOf(fake, 'update_check')[0].args).toEqual({ asked: true });
  });

  it('follows the phases through events', async () => {
    const { fake } = renderWithFake(<UpdatesSection />, { update: configured({}) });
    await screen.findByRole('button', { name: 'Check for updates' });
    act(() =>
      fake.emit(EVENTS.updateState, configured({ phase: 'available', version: '0.2.0', error: 'checksum mismatch' })),
    );
    expect(screen.getByText('Version 0.2.0 is available')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
    act(() =>
      fake.emit(
        EVENTS.updateState,
        configured({ phase: 'downloading', version: '0.2.0', progress: { done: 0, total: 0, verifying: false } }),
      ),
    );
    expect(screen.getByText('Downloading version 0.2.0…')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('value'); // indeterminate
    expect(screen.queryByText(/MB of/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeDisabled();
    act(() =>
      fake.emit(
        EVENTS.updateState,
        configured({ phase: 'downloading', version: '0.2.0', progress: { done: 5, total: 10, verifying: true } }),
      ),
    );
    expect(screen.getByText('Checking the download…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    act(() => fake.emit(EVENTS.updateState, configured({ phase: 'ready', version: '0.2.0', mandatory: true })));
    expect(screen.getByText('Version 0.2.0 is ready')).toBeInTheDocument();
    expect(screen.getByText('This version is needed to keep Quorlin working.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    expect(await screen.findByText('The update couldn’t be installed. Please try again.')).toBeInTheDocument();
  });

  it('asks before installing while the agent works, and shows the installing card', async () => {
    let busy = true;
    const { fake } = renderWithFake(<UpdatesSection turnBusy={() => busy} />, {
      update: configured({ phase: 'ready', version: '0.2.0' }),
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Restart and update' }));
    expect(screen.getByText(/still working on something/)).toBeInTheDocument();
    expect(callsOf(fake, 'update_install')).toHaveLength(0);
    await userEvent.click(screen.getByRole('button', { name: 'Wait' }));
    expect(screen.queryByText(/still working on something/)).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    await userEvent.click(screen.getByRole('button', { name: 'Update anyway' }));
    expect(callsOf(fake, 'update_install')).toHaveLength(1);
    expect(await screen.findByText('The update couldn’t be installed. Please try again.')).toBeInTheDocument();
    // With the agent idle the press installs at once.
    busy = false;
    await userEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    expect(callsOf(fake, 'update_install')).toHaveLength(2);
    act(() => fake.emit(EVENTS.updateState, configured({ phase: 'installing', version: '0.2.0' })));
    expect(screen.getByText('Installing the update. Quorlin will restart.')).toBeInTheDocument();
    expect(screen.queryByText('The update couldn’t be installed. Please try again.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeDisabled();
  });

  it.each([
    // In a build without an updater, the feed line doesn't say so a second time.
    [
      {},
      ['Update addressnone', 'StateNothing to install', 'RolloutOffered to 100% of installations, this one among them'],
    ],
    [
      { configured: true, phase: 'available' as const, version: '0.2.0' },
      ['StateUpdate available', 'Update version0.2.0'],
    ],
  ])('lists the details in words', async (over, rows) => {
    renderWithFake(<UpdatesSection />, { update: { ...FAKE_UPDATE, ...over } });
    await userEvent.click(await screen.findByText('Update details'));
    const shown = screen.getAllByRole('term').map((term) => term.parentElement?.textContent);
    for (const row of rows) expect(shown).toContain(row);
    expect(screen.queryAllByText(/doesn’t look for updates|does not check/).length).toBeLessThanOrEqual(1);
  });

  it('puts the reason of a failed check, download or install in the details', async () => {
    const { fake } = renderWithFake(<UpdatesSection />, {
      update: configured({ phase: 'available', version: '0.2.0', error: 'signature refused: key mismatch' }),
      backend: (fake) => failingOn(fake, 'update_check', 'feed answered HTTP 503'),
    });
    await userEvent.click(await screen.findByText('Update details'));
    const row = (label: string) =>
      screen
        .queryAllByRole('term')
        .find((term) => term.textContent === label)
        ?.parentElement?.textContent?.slice(label.length);
    expect(
      screen.getByText('The update couldn’t be downloaded. Check your internet connection and try again.'),
    ).toBeInTheDocument();
    expect(row('Download error')).toBe('signature refused: key mismatch');
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(row('Check error')).toBe('feed answered HTTP 503'));
    act(() => fake.emit(EVENTS.updateState, configured({ phase: 'ready', version: '0.2.0', error: 'stale' })));
    expect(row('Download error')).toBeUndefined();
    await userEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    await waitFor(() => expect(row('Install error')).toBe('no update is ready'));
  });

  it.each([
    [0.25, 12, 'Offered to 25% of installations, this one among them'],
    [0.25, 40, 'Offered to 25% of installations so far; this one gets it later'],
    [0, 0, 'Offered to 0% of installations so far; this one gets it later'],
    [0.5, null, 'Offered to 50% of installations'],
  ])('says whether a rollout of %s reaches bucket %s', async (rollout, bucket, line) => {
    renderWithFake(<UpdatesSection />, {
      update: configured({ details: { ...FAKE_UPDATE.details, rollout, bucket } }),
    });
    await userEvent.click(await screen.findByText('Update details'));
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('writes the rollout share', () => {
    expect(rolloutShare(null)).toBe('100%');
    expect(rolloutShare(0.25)).toBe('25%');
  });
});

describe('update banner', () => {
  it('shows a ready version until dismissed, and an outcome until acknowledged', async () => {
    const update = configured({
      phase: 'ready',
      version: '0.2.0',
      outcome: { kind: 'updated', version: '0.1.9', notes: null },
    });
    const { fake } = renderWithFake(<UpdateBanner onOpen={() => undefined} />, { update });
    expect(await screen.findByText('Version 0.2.0 is ready to install.')).toBeInTheDocument(); // ready wins
    await userEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(await screen.findByText('Quorlin was updated to version 0.1.9.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Later' }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(callsOf(fake, 'update_acknowledge')).toHaveLength(1);
  });
});
