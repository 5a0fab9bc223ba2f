import { Suspense, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listen } from '../bridge';
import { AgentMissingBanner } from '../chat/AgentStatus';
import { ChatPage } from '../chat/ChatPage';
import { ThreadChatLinks } from '../chats/ThreadChatLinks';
import { runtimeAgentFiles } from '../chat/agentFiles';
import { followRuntime, runtimeChatModels, runtimeChatPermissions } from '../chat/models';
import { PermissionsPicker } from '../chat/PermissionsPicker';
import { textInput } from '../chat/protocol';
import { createChatSession } from '../chat/session';
import { EVENTS } from '../contract';
import { useI18n } from '../i18n/I18nProvider';
import { catalogValidation } from './validationMessages';
import { createRuntimeClient } from '../runtime/client';
import { RuntimeGate } from '../runtime/RuntimeGate';
import { EVENTS as SCHEDULE_EVENTS } from '../schedule/records';
import { createStatusStore, startStatusFeed } from '../runtime/statusStore';
import { ImageModelPicker } from '../media/ImageModelPicker';
import { QueuedNotice } from './QueuedNotice';
import { SettingsButton } from './SettingsButton';
import type { SettingsPageProps, SettingsSection } from './SettingsPage';
import { StatusBar } from './StatusBar';
import { UpdateBanner } from './UpdateBanner';
import { deferred } from '../components/deferred';

// The pages besides the chat are chunks of their own, fetched once the first
// frame is up (or when opened first, should that come sooner).
const MailPage = deferred(() => import('../mail/MailPage').then((m) => m.MailPage));
const AddonsPage = deferred(() => import('../addons/AddonsPage').then((m) => m.AddonsPage));
const ImagesPage = deferred(() => import('../media/ImagesPage').then((m) => m.ImagesPage));
const UsagePage = deferred(() => import('../media/UsagePage').then((m) => m.UsagePage));
const SchedulePage = deferred(() => import('../schedule/SchedulePage').then((m) => m.SchedulePage));
const ChatsPage = deferred(() => import('../chats/ChatsPage').then((m) => m.ChatsPage));
const SettingsPage = deferred<SettingsPageProps>(() => import('./SettingsPage').then((m) => m.SettingsPage));
const LATER_PAGES = [MailPage, AddonsPage, ImagesPage, UsagePage, SchedulePage, ChatsPage, SettingsPage];

/** The pages that exist so far, in navigation order; the first is the main one. */
const PAGES = ['chat', 'mail', 'addons', 'images', 'usage', 'schedule', 'chats', 'settings'] as const;
type Page = (typeof PAGES)[number];

/** The main window: header with navigation, the current page, and the status bar. */
export function App() {
  const { lang, t } = useI18n();
  const [page, setPage] = useState<Page>('chat');
  const [section, setSection] = useState<SettingsSection | undefined>(undefined);
  const [revealQuestion, setRevealQuestion] = useState(0);
  const mainRef = useRef<HTMLElement>(null);

  const langRef = useRef(lang);
  langRef.current = lang;
  const [runtime] = useState(() => createRuntimeClient(() => langRef.current));
  const [store] = useState(createStatusStore);
  useEffect(() => startStatusFeed(store, runtime), [store, runtime]);
  useEffect(() => catalogValidation(document, t), [t]);
  useEffect(() => {
    const later = setTimeout(() => LATER_PAGES.forEach((page) => void page.preload().catch(() => undefined)));
    return () => clearTimeout(later);
  }, []);

  const [chat] = useState(() =>
    createChatSession(runtimeChatModels(runtime), undefined, runtimeChatPermissions(runtime)),
  );
  const [agentFiles] = useState(() => runtimeAgentFiles(runtime));
  const [startModel] = useState(() => () => runtime.call('start'));
  useEffect(() => chat.start(), [chat]);
  useEffect(() => followRuntime(chat, store), [chat, store]);
  const [saveAttachment] = useState(
    () => (name: string, data: string) => runtime.call('saveAttachment', { name, data }).then((saved) => saved.path),
  );
  // The agent signs in to a tool server itself; the page opens the address it names.
  const [signIn] = useState(
    () => (server: string) =>
      chat.call('mcpServer/oauth/login', { name: server }).then((answer) => {
        const url =
          typeof answer === 'object' && answer !== null
            ? (answer as { authorizationUrl?: unknown }).authorizationUrl
            : null;
        return typeof url === 'string' ? url : null;
      }),
  );
  // The person's own skills are switched in the agent's configuration, by the agent.
  const [switchSkill] = useState(
    () => (name: string, enabled: boolean) => chat.call('skills/config/write', { name, enabled }),
  );
  const [loadPreview] = useState(
    () => (path: string) =>
      runtime.call('mediaThumb', { path }).then((answer) => (typeof answer?.url === 'string' ? answer.url : null)),
  );

  // A quick-ask question starts a new conversation.
  useEffect(
    () =>
      listen(EVENTS.quickAsk, (question) => {
        if (question.trim() === '') return;
        chat.ask(question);
        setPage('chat');
      }),
    [chat],
  );

  // A scheduled run starts conversations of its own: list them as they change.
  useEffect(() => listen(SCHEDULE_EVENTS.changed, () => chat.dispatch({ type: 'refreshThreads' })), [chat]);

  // The tray's "Open Schedule…".
  useEffect(() => listen(EVENTS.openSchedule, () => setPage('schedule')), []);

  // A click on the notification of a question that waits for an answer.
  useEffect(
    () =>
      listen(EVENTS.openConversation, ({ threadId }) => {
        if (threadId === '') return;
        setPage('chat');
        chat.dispatch({ type: 'open', threadId });
        setRevealQuestion((n) => n + 1);
      }),
    [chat],
  );

  // The tray, dialogs and notifications speak the page's language: a change
  // reaches the back end at once, with a call that carries it (the first
  // status call of the feed tells it the language at start).
  const toldLang = useRef(lang);
  useEffect(() => {
    if (toldLang.current === lang) return;
    toldLang.current = lang;
    runtime.call('status').catch(() => undefined);
  }, [runtime, lang]);

  // Each page opens at its top, not where the page before was scrolled to.
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [page]);

  const go = (next: Page, to?: SettingsSection) => {
    setPage(next);
    setSection(to);
    mainRef.current?.focus();
  };

  return (
    <div className="app">
      <header className="app-header">
        <span className="brand">{t('app.name')}</span>
        <nav aria-label={t('app.nav.label')}>
          <ul className="nav">
            {PAGES.map((name) => (
              <li key={name}>
                {name === 'settings' ? (
                  <SettingsButton store={store} current={page === name} onClick={() => go(name)} />
                ) : (
                  <button
                    type="button"
                    className="nav-item"
                    aria-current={page === name ? 'page' : undefined}
                    onClick={() => go(name)}
                  >
                    {t(`app.nav.${name}`)}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </nav>
      </header>

      <UpdateBanner onOpen={() => go('settings', 'about')} />
      <AgentMissingBanner session={chat} />

      <main className={page === 'chat' ? 'app-main app-main-chat' : 'app-main'} ref={mainRef} tabIndex={-1}>
        {/* Kept mounted while hidden, so a conversation, its draft and its scroll position survive a visit to another page. */}
        <div className="page-frame" hidden={page !== 'chat'}>
          <RuntimeGate runtime={runtime} store={store} onOpenAdvanced={() => go('settings', 'advanced')}>
            <QueuedNotice session={chat} store={store} />
            <ChatPage
              session={chat}
              onActivate={() => setPage('chat')}
              saveAttachment={saveAttachment}
              loadPreview={loadPreview}
              files={agentFiles}
              revealQuestion={revealQuestion}
              store={store}
              startModel={startModel}
              headerExtra={(threadId) => (
                <>
                  <PermissionsPicker runtime={runtime} session={chat} threadId={threadId} />
                  <ImageModelPicker runtime={runtime} store={store} threadId={threadId} />
                  <ThreadChatLinks threadId={threadId} />
                </>
              )}
            />
          </RuntimeGate>
        </div>
        <Suspense fallback={null}>
          {page === 'mail' && (
            <MailPage
              onAsk={(parts) => {
                chat.ask(parts.map(textInput));
                setPage('chat');
              }}
            />
          )}
          {page === 'addons' && <AddonsPage runtime={runtime} signIn={signIn} switchSkill={switchSkill} />}
          {page === 'images' && <ImagesPage runtime={runtime} />}
          {page === 'usage' && <UsagePage runtime={runtime} />}
          {page === 'schedule' && <SchedulePage threadId={chat.getSnapshot().active} />}
          {page === 'chats' && <ChatsPage />}
          {page === 'settings' && (
            <SettingsPage
              runtime={{ client: runtime, store }}
              section={section}
              turnBusy={() => Object.values(chat.getSnapshot().conversations).some((c) => c.running)}
            />
          )}
        </Suspense>
      </main>

      <StatusBar store={store} session={chat} />
    </div>
  );
}
