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

const question = (serverName: string, message: string, _meta: unknown) =>
  readApproval('q-1', 'mcpServer/elicitation/request', {
    threadId: 't',
    serverName,
    message,
    requestedSchema: { type: 'object', properties: {} },
    _meta,
  }) as Approval;

const WEB_CONSENT = question(
  'web',
  'This chat uses a private model, so nothing in it has left this computer. To look things up, the agent sends its search words to DuckDuckGo and opens web pages. Allow it?',
  { 'marrowby/web': { consent: true, service: 'DuckDuckGo' } },
);
const TOOL_CALL = (server: string) =>
  question(server, `Allow the ${server} MCP server to run tool "mail_list"?`, {
    codex_approval_kind: 'mcp_tool_call',
    tool_name: 'mail_list',
  });

function shown(approval: Approval, lang: LanguageTag, askingChats: string | null = null) {
  render(
    <I18nProvider initial={lang}>
      <ApprovalCard approval={approval} changes={[]} askingChats={askingChats} onAnswer={() => undefined} />
    </I18nProvider>,
  );
}

describe('the cards of the app’s own questions', () => {
  it.each<[string, Approval, LanguageTag, string, string]>([
    [
      'web consent',
      WEB_CONSENT,
      'en',
      'Search the web with DuckDuckGo?',
      'This chat uses a private model, so nothing in it has left this computer. To look things up, the agent sends its search words to DuckDuckGo and opens web pages. Allow it?',
    ],
    [
      'web consent',
      WEB_CONSENT,
      'ko',
      'DuckDuckGo(으)로 웹을 검색할까요?',
      '이 채팅은 비공개 모델을 사용하므로 내용이 이 컴퓨터 밖으로 나간 적이 없습니다. 정보를 찾기 위해 에이전트가 검색어를 DuckDuckGo(으)로 보내고 웹 페이지를 엽니다. 허용할까요?',
    ],
    // An own server's tool goes by what it does, not by its name for the agent.
    ['tool call', TOOL_CALL('mail'), 'en', 'Mail asks', 'Allow Mail to run its tool “List messages”?'],
    ['tool call', TOOL_CALL('mail'), 'ko', '메일의 질문', '메일에서 도구 “메일 목록 보기”을(를) 실행하도록 허용할까요?'],
    // A server the person added keeps the name they gave it, and its tools theirs.
    ['tool call', TOOL_CALL('travel'), 'ko', 'travel의 질문', 'travel에서 도구 “mail_list”을(를) 실행하도록 허용할까요?'],
  ])('%s in %s: titled and worded from the catalogs', async (_, approval, lang, title, message) => {
    shown(approval, lang);
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getByText(message)).toBeInTheDocument();
  });

  it.each<[LanguageTag, string]>([
    ['en', 'It asks because this conversation is open in Telegram too, where each skill or app asks before it runs.'],
    ['ko', '이 대화가 Telegram에서도 열려 있어서 묻습니다. 그곳에서는 스킬이나 앱을 쓸 때마다 먼저 묻습니다.'],
  ])('says in %s why a tool asks where a chat app holds the conversation', async (lang, why) => {
    shown(TOOL_CALL('skills'), lang, 'Telegram');
    expect(await screen.findByText(why)).toBeInTheDocument();
  });

  it('says nothing of a chat app on a question a tool server asks itself', async () => {
    shown(question('web', 'Which page?', null), 'en', 'Telegram');
    await screen.findByText('Which page?');
    expect(screen.queryByText(/open in Telegram/)).toBeNull();
  });

  it('names an own server by the part of the app on any other question', async () => {
    shown(question('web', 'Which page?', null), 'en');
    expect(await screen.findByRole('heading', { name: 'Web search asks' })).toBeInTheDocument();
    expect(screen.getByText('Which page?')).toBeInTheDocument();
  });

  it('takes the web consent only from the built-in web server, and a tool call only with its tool’s name', () => {
    const meta = { 'marrowby/web': { consent: true, service: 'DuckDuckGo' } };
    expect(question('zq-web', 'May I?', meta)).toMatchObject({ web: null });
    expect(question('web', 'Allow?', { codex_approval_kind: 'mcp_tool_call' })).toMatchObject({ tool: null });
  });
});
