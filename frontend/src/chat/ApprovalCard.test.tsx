import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { LanguageTag } from '../i18n/catalogs';
import { ApprovalCard } from './ApprovalCard';
import { readApproval, type Approval } from './approvals';

const mediaQuestion = (serverName: string) =>
  readApproval('media-1', 'mcpServer/elicitation/request', {
    threadId: 't',
    serverName,
    message: 'This chat uses a private model, so nothing in it has left this computer. …',
    requestedSchema: { type: 'object', properties: {} },
    _meta: { 'marrowby/media': { consent: true, service: 'OpenAI', model: 'GPT Image', withImages: false } },
  }) as Approval;

describe('the image consent card', () => {
  it.each<[LanguageTag, string]>([
    ['en', 'Make the picture with OpenAI?'],
    ['ko', 'OpenAI(으)로 그림을 만들까요?'],
  ])('is titled by what it asks, in %s', async (lang, title) => {
    render(
      <I18nProvider initial={lang}>
        <ApprovalCard approval={mediaQuestion('media')} changes={[]} onAnswer={() => undefined} />
      </I18nProvider>,
    );
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.queryByText(/media asks/)).toBeNull();
  });

  it('is drawn only for the built-in image server', () => {
    expect(mediaQuestion('media')).toMatchObject({ media: { service: 'OpenAI' } });
    expect(mediaQuestion('zq-paint')).toMatchObject({ media: null });
  });
});
