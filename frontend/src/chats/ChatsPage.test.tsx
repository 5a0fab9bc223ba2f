import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { GatewayMethods } from '../boundary';
import { fakeAnswers, joinAnswers, type Answers } from '../contractAnswers';
import type { LanguageTag } from '../i18n/catalogs';
import { renderWithFake } from '../test/render';
import { surfaceBackend } from '../test/surface';
import { ChatsPage } from './ChatsPage';
import type { GatewaySnapshot } from './client';

const gatewayAnswers = fakeAnswers<GatewayMethods>();

const pairing = {
  code: 'ABC234',
  command: '/start ABC234',
  link: 'https://t.me/quorlin_bot?start=ABC234',
  qr: { modules: '1'.repeat(21 * 21), size: 21 },
  validForSecs: 600,
};

/** A gateway back end in memory: a stored Telegram token and one paired person; `answers` replace its own. */
function gatewayBackend(
  answers: Answers<GatewayMethods> = gatewayAnswers({}),
  telegram: GatewaySnapshot['channels']['telegram'] = {
    configured: true,
    resumeDesktop: true,
    state: 'connected',
    bot: '@quorlin_bot',
  },
) {
  const snapshot: GatewaySnapshot = {
    channels: {
      telegram,
      slack: { configured: false, resumeDesktop: true },
    },
    owners: [{ channel: 'telegram', user: '7', display: 'Ann', pairedAtMs: 1 }],
  };
  const own = gatewayAnswers({
    snapshot: () => snapshot,
    pairingCode: () => pairing,
    setToken: () => snapshot,
    removeToken: () => snapshot,
    setResumeDesktop: () => snapshot,
    unpair: () => snapshot,
  });
  return surfaceBackend('gateway_call', joinAnswers(own, answers));
}

describe('ChatsPage', () => {
  it('shows the status and paired people, pairs with a code and a QR code, and unpairs', async () => {
    const fake = gatewayBackend();
    renderWithFake(<ChatsPage />, { backend: () => fake.backend });
    expect(await screen.findByText('Connected as @quorlin_bot.')).toBeTruthy();
    expect(screen.getByText('Ann')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Get a pairing code' }));
    expect(await screen.findByText('/start ABC234')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'QR code of the pairing link' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Unpair' }));
    await waitFor(() => expect(fake.calls.some((c) => c.method === 'unpair' && c.params.user === '7')).toBe(true));
  });

  it('sends a new token and shows why one was refused', async () => {
    const fake = gatewayBackend(
      gatewayAnswers({
        setToken: () => {
          throw { code: 'badToken', params: { channel: 'Telegram' } };
        },
      }),
    );
    renderWithFake(<ChatsPage />, { backend: () => fake.backend });
    const [telegramToken] = await screen.findAllByLabelText('Bot token');
    await userEvent.type(telegramToken, ' 123:abc ');
    await userEvent.click(screen.getAllByRole('button', { name: 'Save token' })[0]);
    await waitFor(() =>
      expect(fake.calls.find((c) => c.method === 'setToken')?.params).toEqual({
        channel: 'telegram',
        token: ' 123:abc ',
      }),
    );
    expect(await screen.findByRole('alert')).toBeTruthy();
  });

  it.each<[string | undefined, LanguageTag, string]>([
    ['tokenRejected', 'en', 'Not connected: Telegram refused the token. Check it, then save it again.'],
    ['tokenRejected', 'ko', '연결되지 않음: Telegram에서 토큰을 거부했습니다. 토큰을 확인한 뒤 다시 저장하세요.'],
    [
      'otherReader',
      'en',
      'Not connected: another program is reading this bot’s messages. Stop it, or make a new bot for Quorlin.',
    ],
    ['offline', 'en', 'Not connected: Telegram can’t be reached. Check the internet connection; Quorlin keeps trying.'],
    [
      'offline',
      'ko',
      '연결되지 않음: Telegram에 연결할 수 없습니다. 인터넷 연결을 확인하세요. Quorlin이 계속 시도합니다.',
    ],
    // A reason the page doesn't know is still shown; no reason at all is just "not connected".
    ['somethingNew', 'en', 'Not connected: somethingNew'],
    [undefined, 'en', 'Not connected.'],
  ])('says why the channel is not connected (%s, in %s)', async (detail, lang, sentence) => {
    const fake = gatewayBackend(undefined, { configured: true, resumeDesktop: true, state: 'error', detail });
    const { container } = renderWithFake(<ChatsPage />, { lang, backend: () => fake.backend });
    await waitFor(() => expect(container.querySelector('[data-channel="telegram"]')?.textContent).toBe(sentence));
  });
});
