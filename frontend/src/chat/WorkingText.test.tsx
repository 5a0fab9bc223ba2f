import { screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { LanguageTag } from '../i18n/catalogs';
import { renderWithFake } from '../test/render';
import { WorkingText } from './WorkingText';

describe('the line of a working conversation', () => {
  it.each<[LanguageTag, string[], string]>([
    ['en', [], 'Working…'],
    ['en', ['sleeper'], 'Waiting for sleeper to start…'],
    // The app's own parts go by their names, several in a list of the page's language.
    ['en', ['documents', 'sleeper'], 'Waiting for Document reader and sleeper to start…'],
    ['ko', ['sleeper'], 'sleeper의 시작을 기다리는 중…'],
  ])('in %s names the tool servers %j its turn waits for', async (lang, servers, said) => {
    const { container } = renderWithFake(<WorkingText threadId="t1" servers={servers} />, { lang });
    await waitFor(() => expect(container).toHaveTextContent(said));
    expect(screen.queryByTestId('tools-awaited') !== null).toBe(servers.length > 0);
  });
});
