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
      fake.emit(
        EVENTS.updateState,
        configured({ phase: 'available', version: '0.2.0', error: { code: 'checksumMismatch' } }),
      ),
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

  const row = (label: string) =>
    screen
      .queryAllByRole('term')
      .find((term) => term.textContent === label)
      ?.parentElement?.querySelector('dd');
  const SIGNATURE = {
    code: 'updateSignatureRefused',
    detail: 'the update’s signature doesn’t verify with this build’s key',
  };

  it.each([
    [
      'en',
      SIGNATURE,
      'The update was refused: its signature doesn’t match this version of Quorlin, so it may not be Quorlin’s own. Nothing was installed.',
      'Download error',
      'The update’s signature doesn’t verify with this build’s key.',
    ],
    [
      'ko',
      SIGNATURE,
      '업데이트를 거부했습니다. 서명이 이 버전의 Quorlin과 일치하지 않아 Quorlin의 정식 업데이트가 아닐 수 있습니다. 아무것도 설치되지 않았습니다.',
      '다운로드 오류',
      '업데이트 서명을 이 빌드의 키로 확인할 수 없습니다.',
    ],
    [
      'en',
      { code: 'network', detail: 'Timeout was reached' },
      'The update couldn’t be downloaded. Check your internet connection and try again.',
      'Download error',
      'A network error interrupted the download. Check your connection and try again.',
    ],
    // A full disk is no matter of the connection either.
    [
      'ko',
      { code: 'diskFull', params: { needBytes: 120_000_000, freeBytes: 3_000_000 }, detail: 'No space left on device' },
      '업데이트를 다운로드할 수 없습니다. 디스크 여유 공간이 부족합니다. 공간을 확보한 뒤 다시 시도하세요.',
      '다운로드 오류',
      '디스크 공간이 부족합니다: 필요 120MB, 여유 3MB.',
    ],
    [
      'en',
      { code: 'io', detail: 'couldn’t write /data/updates/0.2.0/artifact: Read-only file system' },
      'The update couldn’t be saved on this computer: a file in Quorlin’s download folder couldn’t be written.',
      'Download error',
      'A file couldn’t be read or written.',
    ],
  ] as const)('says a failed download in %s by its own headline, %o', async (lang, error, headline, label, reason) => {
    renderWithFake(<UpdatesSection />, { lang, update: configured({ phase: 'available', version: '0.2.0', error }) });
    expect(await screen.findByRole('alert')).toHaveTextContent(headline);
    await userEvent.click(document.querySelector('.update-details > summary')!);
    // The reason in the page's words; the updater's own behind the technical details.
    const reasonRow = row(label)!;
    expect(reasonRow.firstChild?.textContent).toBe(reason);
    expect(reasonRow.querySelector('details pre')).toHaveTextContent(error.detail);
  });

  it('puts the reason of a failed check, download or install in the details', async () => {
    const { fake } = renderWithFake(<UpdatesSection />, {
      update: configured({ phase: 'available', version: '0.2.0', error: SIGNATURE }),
      // No app to answer: the page's own words for the step, the rejection's behind the details.
      backend: (fake) => failingOn(fake, 'update_check', 'the page is not running inside the app'),
    });
    await userEvent.click(await screen.findByText('Update details'));
    expect(row('Download error')).toHaveTextContent('The update’s signature doesn’t verify with this build’s key.');
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByText('Couldn’t check for updates.')).toHaveAttribute('role', 'alert');
    expect(row('Check error')?.firstChild?.textContent).toBe('The check for updates failed.');
    expect(row('Check error')?.querySelector('pre')).toHaveTextContent('the page is not running inside the app');
    act(() =>
      fake.emit(EVENTS.updateState, configured({ phase: 'ready', version: '0.2.0', error: { code: 'network' } })),
    );
    expect(row('Download error')).toBeUndefined();
    await userEvent.click(screen.getByRole('button', { name: 'Restart and update' }));
    await waitFor(() => expect(row('Install error')?.firstChild?.textContent).toBe('No update is ready to install.'));
    expect(row('Install error')?.querySelector('pre')).toHaveTextContent('no update is ready');
  });

  const FEED = 'https://updates.example/feeds/linux/x86_64/latest.json';

  it.each([
    [
      'en',
      { code: 'endpointUnreachable', params: { url: FEED }, detail: 'Could not resolve host: updates.example' },
      'Couldn’t check for updates. Check your internet connection and try again.',
      `Couldn’t reach ${FEED}.`,
    ],
    [
      'en',
      {
        code: 'endpointAnsweredError',
        params: { url: FEED, status: 503 },
        detail: 'the update feed answered with status 503',
      },
      'Couldn’t check for updates: the update server answered with an error. Try again later.',
      `The server at ${FEED} answered with an error (HTTP 503).`,
    ],
    [
      'ko',
      { code: 'updateFeedUnreadable', detail: 'expected a JSON object at byte 0' },
      '업데이트를 확인할 수 없습니다. 업데이트 서버가 보낸 내용을 읽을 수 없었습니다. 나중에 다시 시도하세요.',
      '업데이트 서버의 응답이 Quorlin이 읽을 수 있는 업데이트 정보가 아닙니다.',
    ],
  ] as const)('says a failed check in %s by its cause, %o', async (lang, problem, headline, reason) => {
    const { fake } = renderWithFake(<UpdatesSection />, {
      lang,
      update: configured({}),
      backend: (fake) => failingOn(fake, 'update_check', problem),
    });
    await userEvent.click(
      await screen.findByRole('button', { name: lang === 'en' ? 'Check for updates' : '업데이트 확인' }),
    );
    // The app records the failure as the status's last error too.
    act(() => fake.emit(EVENTS.updateState, configured({ details: { ...FAKE_UPDATE.details, lastError: problem } })));
    expect(await screen.findByRole('alert')).toHaveTextContent(headline);
    await userEvent.click(document.querySelector('.update-details > summary')!);
    const lastError = row(lang === 'en' ? 'Last error' : '마지막 오류')!;
    expect(lastError.firstChild?.textContent).toBe(reason);
    expect(lastError.querySelector('details pre')).toHaveTextContent(problem.detail);
    // The refusal says the same as the last error: listed once.
    expect(row(lang === 'en' ? 'Check error' : '확인 오류')).toBeUndefined();
  });

  it.each([
    [
      'en',
      'ready',
      { code: 'updateSignatureRefused', detail: 'the update’s signature doesn’t verify with this build’s key' },
      'The update was refused: its signature doesn’t match this version of Quorlin, so it may not be Quorlin’s own. Nothing was installed.',
      'The update’s signature doesn’t verify with this build’s key.',
    ],
    [
      'ko',
      'ready',
      {
        code: 'updateFolderNotWritable',
        params: { folder: '/opt/quorlin' },
        detail: 'the folder /opt/quorlin can’t be written',
      },
      '업데이트를 설치할 수 없습니다. Quorlin 폴더에 쓸 수 없습니다. Quorlin을 시스템 패키지로 설치했다면 해당 패키지 관리자로 업데이트하세요.',
      'Quorlin 폴더 /opt/quorlin에 쓸 수 없습니다.',
    ],
    [
      'en',
      'ready',
      {
        code: 'updatePackageUnreadable',
        detail: 'couldn’t open /data/updates/0.2.0/artifact: No such file or directory',
      },
      'The downloaded update is damaged or missing, so it wasn’t installed. Discard it under Update details, then download it again.',
      'The downloaded update’s files couldn’t be read.',
    ],
    // The version it would have installed is gone: said with no card left to hold it.
    [
      'en',
      'idle',
      { code: 'updateWithdrawn', detail: 'this update is no longer offered' },
      'This update is no longer offered, so it was removed. Nothing was installed.',
      'The update server no longer offers this update.',
    ],
  ] as const)(
    'says a failed install in %s (then %s) by its cause, %o',
    async (lang, after, problem, headline, reason) => {
      const { fake } = renderWithFake(<UpdatesSection />, {
        lang,
        update: configured({ phase: 'ready', version: '0.2.0' }),
        backend: (fake) => failingOn(fake, 'update_install', problem),
      });
      await userEvent.click(
        await screen.findByRole('button', { name: lang === 'en' ? 'Restart and update' : '다시 시작하고 업데이트' }),
      );
      act(() => fake.emit(EVENTS.updateState, configured({ phase: after, version: after === 'ready' ? '0.2.0' : null })));
      expect(await screen.findByRole('alert')).toHaveTextContent(headline);
      await userEvent.click(document.querySelector('.update-details > summary')!);
      const installError = row(lang === 'en' ? 'Install error' : '설치 오류')!;
      expect(installError.firstChild?.textContent).toBe(reason);
      expect(installError.querySelector('details pre')).toHaveTextContent(problem.detail);
    },
  );

  it('says a superseded install only until the newer version is ready', async () => {
    const { fake } = renderWithFake(<UpdatesSection />, {
      update: configured({ phase: 'ready', version: '0.2.0' }),
      backend: (fake) =>
        failingOn(fake, 'update_install', {
          code: 'updateSuperseded',
          params: { version: '0.3.0' },
          detail: 'a newer version came out; it is being downloaded',
        }),
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Restart and update' }));
    act(() => fake.emit(EVENTS.updateState, configured({ phase: 'available', version: '0.3.0' })));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'A newer version came out since this one was downloaded, so this one wasn’t installed.',
    );
    act(() => fake.emit(EVENTS.updateState, configured({ phase: 'ready', version: '0.3.0' })));
    expect(screen.getByText('Version 0.3.0 is ready')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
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
