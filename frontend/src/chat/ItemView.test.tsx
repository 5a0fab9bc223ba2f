import { screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { LanguageTag } from '../i18n/catalogs';
import { renderWithFake } from '../test/render';
import { ItemView } from './ItemView';
import { readItem, type ChatItem } from './items';

const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/;

describe('conversation items', () => {
  it('show no raw control characters in a message or a command’s output', () => {
    const { container } = renderWithFake(
      <>
        <ItemView
          item={{ kind: 'user', id: 'u', text: 'hi\u0007 there', images: [], files: [], input: [], local: false }}
        />
        <ItemView item={{ kind: 'agent', id: 'a', text: 'Done\u0000.\u001b[0m', done: true }} />
        <ItemView
          item={{
            kind: 'command',
            id: 'c',
            command: 'ls\u0008',
            cwd: null,
            output: 'one\r\ntwo\u001b[31m\tthree',
            status: 'completed',
            exitCode: 0,
          }}
        />
      </>,
    );
    expect(container.textContent).not.toMatch(CONTROL);
    expect(screen.getByText('hi there')).toBeInTheDocument();
    expect(screen.getByText('Done.[0m')).toBeInTheDocument();
    expect(container.querySelector('pre.output')?.textContent).toBe('one\ntwo[31m\tthree');
  });

  it.each<[LanguageTag, string | null, string, string]>([
    ['en', 'web', 'search', 'Web search · Search the web'],
    ['ko', 'mail', 'mail_list', '메일 · 메일 목록 보기'],
    // One the app doesn't name yet, and the tools of a server the person added, keep their names.
    ['en', 'mail', 'mail_archive', 'Mail · mail_archive'],
    ['ko', 'travel', 'book_seat', 'travel · book_seat'],
    ['en', null, 'book_seat', 'book_seat'],
  ])('name a tool step in %s: %s · %s', async (lang, server, tool, label) => {
    const step: ChatItem = {
      ...{ kind: 'tool', id: 't', arguments: '{}', status: 'completed', result: '', error: null, progress: null },
      server,
      tool,
    };
    const { container } = renderWithFake(<ItemView item={step} />, { lang });
    await waitFor(() => expect(container.querySelector('.step-tool')).toHaveTextContent(label));
  });

  it.each<[LanguageTag, string, boolean, string]>([
    ['en', 'documents', false, 'Document reader couldn’t start, so the agent goes on without it in this conversation.'],
    ['ko', 'documents', false, '문서 읽기을(를) 시작하지 못해, 이 대화에서 에이전트는 이것 없이 작업을 이어 갑니다.'],
    // A server the person added goes by its own name, its hidden characters shown.
    ['en', 'notes\u202e', false, 'notes<U+202E> couldn’t start, so the agent goes on without it in this conversation.'],
    // Still starting when the turn stopped waiting.
    ['en', 'documents', true, 'Document reader didn’t start in time, so the agent answers this message without it.'],
    ['ko', 'sleeper', true, 'sleeper의 시작이 늦어져, 에이전트는 이 메시지에 이것 없이 답합니다.'],
  ])('say in %s that the tool server %s didn’t start (late: %s)', async (lang, server, late, sentence) => {
    const item: ChatItem = late ? { kind: 'toolDown', id: 'd', server, late } : { kind: 'toolDown', id: 'd', server };
    renderWithFake(<ItemView item={item} />, { lang });
    await waitFor(() => expect(screen.getByTestId('tool-down')).toHaveTextContent(sentence));
  });

  it('show a failure the page knows in the page’s words, the model server’s own behind the details', () => {
    const said =
      'stream disconnected before completion: The model produced output that does not match the expected peg-native format';
    renderWithFake(<ItemView item={{ kind: 'note', id: 'n', tone: 'failed', message: said }} />);
    expect(screen.getByRole('alert')).toHaveTextContent(/^The model’s reply couldn’t be read/);
    expect(screen.getByText('Technical details')).toBeInTheDocument();
    expect(screen.getByText(said).closest('details')).not.toBeNull();
  });

  it.each([
    ['stopped', 'alert', 'item-note-failed', 'The model is stopped'],
    ['error', 'alert', 'item-note-failed', 'The model couldn’t start'],
    ['ready', 'status', 'item-note-ready', 'The model is ready now. Send your question again.'],
  ])('mark a turn no model took, while the model is %s, as %s (%s)', (state, role, tone, sentence) => {
    const shim =
      'unexpected status 503 Service Unavailable: no model is configured, url: http://127.0.0.1:5/v1/responses';
    const model = { id: 'local', name: 'Qwen3 8B', slug: 'zqv-local', vision: false, state, problem: null };
    renderWithFake(
      <ItemView item={{ kind: 'note', id: 'n', tone: 'failed', message: shim }} model={model} sendAgain={() => {}} />,
    );
    const note = screen.getByRole(role);
    expect(note).toHaveTextContent(sentence);
    expect(note).toHaveClass('item-note', tone);
    expect(note.className).toBe(`item item-note ${tone}`);
  });

  it.each([
    // The question went again below it: said so, with nothing more to press.
    ['askedAgain', 'The model is ready now, and the question went again.'],
    // The person asked something else: a ready model is no news.
    ['wentOn', null],
  ] as const)('mark a turn no model took, now ready, once the person %s', (followed, sentence) => {
    const shim = 'unexpected status 503 Service Unavailable: no model is configured';
    const model = { id: 'local', name: 'Qwen3 8B', slug: 'zqv-local', vision: false, state: 'ready', problem: null };
    const note = { kind: 'note', id: 'n', tone: 'failed', message: shim } as const;
    const { container } = renderWithFake(<ItemView item={note} model={model} followed={followed} />);
    expect(container.textContent || null).toBe(sentence);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('show a made picture: the result’s own, else the saved file’s preview when the agent left the picture out', async () => {
    const JPEG = 'data:image/jpeg;base64,/9j/AA==';
    const call = (content: unknown[]) =>
      readItem(
        {
          type: 'mcpToolCall',
          id: `t${content.length}`,
          server: 'media',
          tool: 'create_image',
          status: 'completed',
          arguments: {},
          result: {
            content,
            _meta: { 'marrowby/media': { files: [{ path: '/media/2026-12/m_1.png' }, { path: 7 }] } },
          },
        },
        true,
      ) as ChatItem;
    const loadPreview = vi.fn(async (path: string) => (path === '/media/2026-12/m_1.png' ? JPEG : null));
    const text = { type: 'text', text: 'Made 1 image.' };
    const omitted = { type: 'text', text: '<image content omitted because you do not support image input>' };
    const { container } = renderWithFake(
      <>
        <ItemView
          item={call([text, { type: 'image', mimeType: 'image/png', data: 'iVBORw==' }])}
          loadPreview={loadPreview}
        />
        <ItemView item={call([text, omitted, omitted])} loadPreview={loadPreview} />
      </>,
    );
    await waitFor(() =>
      expect(screen.getAllByRole('img').map((img) => img.getAttribute('src'))).toEqual([
        'data:image/png;base64,iVBORw==',
        JPEG,
      ]),
    );
    expect(loadPreview).toHaveBeenCalledTimes(1);
    expect(container.querySelectorAll('[data-testid="tool-images"]')).toHaveLength(2);
  });
});
