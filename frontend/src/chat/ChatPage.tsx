import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useDroppedFiles } from '../useDroppedFiles';
import type { DroppedFile } from '../drops';
import { isDropRefusal } from '../drops';
import { chatsThatAsk, useChatLinks } from '../chats/links';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { ProblemError, problemSentence } from '../problem';
import { AgentBanner, AgentStatus } from './AgentStatus';
import type { AgentFiles } from './agentFiles';
import { ApprovalCard } from './ApprovalCard';
import {
  attachmentFromBytes,
  documentAttachment,
  messageInput,
  readFileBytes,
  type Attachment,
  type SaveAttachment,
} from './attachments';
import { Composer } from './Composer';
import { ConversationList, threadTitle } from './ConversationList';
import { effectiveModel, permissionsOf, takesMessage, toolsAwaited, type ChatState, type ModelOption } from './engine';
import { FileViewer } from './FileViewer';
import { followedScroll, showsEnd } from './followEnd';
import { notesFollowed, questionOfLastNote, type ChatItem } from './items';
import { ItemView, type LoadPreview } from './ItemView';
import type { MadeFile } from './madeFiles';
import { MarkdownGrew } from './Markdown';
import { loadMarkdownRenderer } from './markdownLoader';
import { serverUnreachable, withoutOwnAddresses } from '../runtime/turnFailure';
import { TurnFailureNote, type StartModel } from './TurnFailureNote';
import { WorkingText } from './WorkingText';
import { useWordsComing } from './wordsComing';
import type { ChatSession } from './session';
import type { StatusStore } from '../runtime/statusStore';
import '../styles/chat.css';

/** The name a model option is shown by; the local model the person hasn't named is "a model on this computer". */
const modelName = (option: ModelOption, t: Translate) => option.name || t('source.local');

function ModelPicker({ state, onChoose }: { state: ChatState; onChoose(model: string): void }) {
  const { t } = useI18n();
  const options = state.models.options;
  if (options.length < 2) return null;
  return (
    <label className="model-picker">
      <span className="muted">{t('chat.model')}</span>
      <select className="select" value={effectiveModel(state)?.id ?? ''} onChange={(e) => onChoose(e.target.value)}>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {modelName(option, t)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Where a conversation's view ends: where the room kept below its content begins. */
const contentEnd = (view: HTMLElement, room: HTMLElement | null) => room?.offsetTop ?? view.scrollHeight;

/**
 * Follows new output while the reader is at the end, and leaves them alone
 * once they scroll up; `follow` for output that came between the page's
 * updates. `room` is the space kept below the content (followEnd.ts).
 */
function useStickToEnd(content: unknown) {
  const ref = useRef<HTMLDivElement>(null);
  const room = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);
  const follow = useCallback(() => {
    const view = ref.current;
    if (!view || !atEnd.current) return;
    const top = followedScroll(view, contentEnd(view, room.current));
    if (top !== null) view.scrollTop = top;
  }, []);
  useLayoutEffect(follow, [content, follow]);
  const onScroll = useCallback(() => {
    const view = ref.current;
    if (view) atEnd.current = showsEnd(view, contentEnd(view, room.current));
  }, []);
  return { ref, room, onScroll, follow };
}

/** The conversation page: the list, the conversation shown, its open questions and the message box. */
export function ChatPage({
  session,
  onActivate,
  saveAttachment,
  loadPreview,
  files,
  headerExtra,
  revealQuestion = 0,
  store,
  startModel,
}: {
  session: ChatSession;
  onActivate(): void;
  /** Saves a document for the agent to read; without it only images and text files can be attached. */
  saveAttachment?: SaveAttachment;
  /** The preview of a picture the agent saved, for results whose pictures the agent left out. */
  loadPreview?: LoadPreview;
  /** Opens the pages and pictures the agent left in the conversation's folder; without it none is offered. */
  files?: AgentFiles;
  /** More choices for the conversation shown (null: the draft of a new one). */
  headerExtra?: (threadId: string | null) => ReactNode;
  /** Raised each time the conversation is opened for its waiting question, which is then scrolled into view. */
  revealQuestion?: number;
  /** The runtime's status: how far the model on this computer has read a request. */
  store?: StatusStore;
  /** Starts the model on this computer, offered where a turn failed because it is stopped. */
  startModel?: StartModel;
}) {
  const { t, lang } = useI18n();
  const state = useSyncExternalStore(session.subscribe, session.getSnapshot);
  // Replies are drawn with it: fetched once the page has shown.
  useEffect(() => {
    void loadMarkdownRenderer();
  }, []);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  /** Files that couldn't be attached, with the reason's catalog key or the back end's sentence. */
  const [refused, setRefused] = useState<Array<{ name: string; reason: string; sentence?: string }>>([]);

  const addFiles = useCallback(
    (files: Array<{ name: string; bytes: Uint8Array | null }>) => {
      const taken = files.map((file) => ({
        name: file.name,
        bytes: file.bytes,
        attachment: file.bytes && attachmentFromBytes(file.name, file.bytes),
      }));
      setAttachments((current) => [...current, ...taken.flatMap((x) => (x.attachment ? [x.attachment] : []))]);
      const documents = saveAttachment ? taken.filter((x) => !x.attachment && x.bytes !== null) : [];
      setRefused(
        taken
          .filter((x) => !x.attachment && !documents.includes(x))
          .map((x) => ({
            name: x.name,
            reason: x.bytes !== null ? 'chat.composer.unsupported' : 'chat.composer.unreadable',
          })),
      );
      for (const doc of documents) {
        documentAttachment(doc.name, doc.bytes!, saveAttachment!).then(
          (attachment) => setAttachments((current) => [...current, attachment]),
          (error: unknown) =>
            setRefused((current) => [
              ...current,
              {
                name: doc.name,
                reason: 'chat.composer.unreadable',
                sentence: error instanceof ProblemError ? problemSentence(error.problem, lang) : undefined,
              },
            ]),
        );
      }
    },
    [saveAttachment, lang],
  );

  const drops = useDroppedFiles((files: DroppedFile[]) => {
    addFiles(files);
    onActivate();
  });

  const attachFiles = (files: File[]) => {
    void Promise.all(
      files.map((file) =>
        readFileBytes(file).then(
          (bytes) => ({ name: file.name, bytes }),
          () => ({ name: file.name, bytes: null }),
        ),
      ),
    ).then(addFiles);
  };

  const conversation = state.active === null ? undefined : state.conversations[state.active];
  const folder = conversation?.cwd ?? null;
  const [opened, setOpened] = useState<{ file: MadeFile; folder: string } | null>(null);
  const openFile = useCallback(
    (file: MadeFile) => {
      if (folder) setOpened({ file, folder });
    },
    [folder],
  );
  const items: readonly ChatItem[] = conversation?.items ?? (state.draft.turn ? [state.draft.turn.echo] : []);
  const running = conversation?.running ?? false;
  const working = running || (state.active === null && state.draft.turn !== null);
  const approvals = state.approvals.filter(
    (a) => state.active !== null && (a.threadId === state.active || a.threadId === null),
  );
  // Why a tool asks though the conversation's own permissions let it go ahead.
  const askingChats = chatsThatAsk(useChatLinks(), state.active, permissionsOf(state, state.active));
  // The items whose approval waits for an answer.
  const awaited = new Set(
    approvals.flatMap((a) => (a.kind !== 'elicitation' && a.itemId !== null && a.sent === null ? [a.itemId] : [])),
  );
  const title =
    state.active === null
      ? t('chat.draftTitle')
      : threadTitle(
          state.threads.find((th) => th.id === state.active),
          t('chat.untitled'),
        );
  const model = effectiveModel(state);
  const stick = useStickToEnd(items);
  const wordsComing = useWordsComing(items);
  const titleId = useId();

  // Opened for its question: the card is brought into view once it shows
  // (the conversation may still be opening).
  const revealed = useRef(0);
  useLayoutEffect(() => {
    if (revealQuestion === revealed.current) return;
    const card = stick.ref.current?.querySelector('.approval');
    if (!card) return;
    revealed.current = revealQuestion;
    card.scrollIntoView?.({ block: 'center' });
  });

  // A turn that failed last may be asked again from its note.
  const question = working || conversation?.loading ? null : questionOfLastNote(items);
  const followed = useMemo(() => notesFollowed(items), [items]);
  const sendAgain = question ? () => session.dispatch({ type: 'submit', input: question }) : undefined;

  const send = (text: string) => {
    const input = messageInput(text, attachments);
    // Read now, not as last drawn: a message the conversation can't take stays in the box.
    if (input.length === 0 || !takesMessage(session.getSnapshot())) return false;
    session.dispatch({ type: 'submit', input });
    setAttachments([]);
    setRefused([]);
    return true;
  };

  return (
    <div className="chat">
      <ConversationList
        state={state}
        onNew={() => session.dispatch({ type: 'newConversation' })}
        onOpen={(threadId) => session.dispatch({ type: 'open', threadId })}
      />

      <section className="chat-main" aria-labelledby={titleId}>
        <header className="chat-header">
          <h1 id={titleId} className="chat-title">
            {title}
          </h1>
          <ModelPicker state={state} onChoose={(id) => session.dispatch({ type: 'chooseModel', model: id })} />
          {headerExtra?.(state.active)}
          <AgentStatus link={state.link} model={model} />
        </header>

        <AgentBanner link={state.link} onRetry={session.reattach} />
        {state.notice && (
          <div className="problem chat-notice" role="alert">
            <p className="problem-sentence">{withoutOwnAddresses(state.notice)}</p>
            <button
              type="button"
              className="button button-quiet"
              onClick={() => session.dispatch({ type: 'dismissNotice' })}
            >
              {t('chat.dismiss')}
            </button>
          </div>
        )}

        <MarkdownGrew.Provider value={stick.follow}>
          <div className="chat-stream" ref={stick.ref} onScroll={stick.onScroll} role="log" aria-label={t('chat.stream')}>
            {items.length === 0 && !conversation?.loading && <p className="lead chat-intro">{t('chat.intro')}</p>}
            {items.map((item) => (
              <ItemView
                key={item.id}
                item={item}
                loadPreview={loadPreview}
                awaiting={awaited.has(item.id)}
                model={item.kind === 'note' ? model : null}
                folder={folder}
                onOpenFile={files ? openFile : undefined}
                startModel={item.kind === 'note' ? startModel : undefined}
                sendAgain={item === items[items.length - 1] ? sendAgain : undefined}
                followed={followed.get(item.id)}
              />
            ))}
            {state.active === null && state.draft.error && (
              <TurnFailureNote message={state.draft.error} model={model} startModel={startModel} />
            )}
            {conversation?.loading && <p className="muted chat-progress">{t('chat.opening')}</p>}
            {working && !conversation?.loading && (conversation?.retrying || !wordsComing) && (
              <p className="muted chat-progress">
                <span className="spinner" aria-hidden="true" />
                {!conversation?.retrying ? (
                  <WorkingText store={store} threadId={state.active} servers={toolsAwaited(state, state.active)} />
                ) : serverUnreachable(conversation.retrying) && model?.origin ? (
                  t('chat.retryingUnreachable', { address: model.origin })
                ) : (
                  t('chat.retrying', { message: withoutOwnAddresses(conversation.retrying) })
                )}
              </p>
            )}
            {approvals.map((approval) => (
              <ApprovalCard
                key={approval.key}
                approval={approval}
                changes={
                  approval.kind === 'fileChange'
                    ? (items.find(
                        (i): i is Extract<ChatItem, { kind: 'fileChange' }> =>
                          i.kind === 'fileChange' && i.id === approval.itemId,
                      )?.changes ?? [])
                    : []
                }
                askingChats={askingChats}
                onAnswer={(key, choice, result) => session.dispatch({ type: 'answer', key, choice, result })}
              />
            ))}
            {items.length > 0 && <div className="chat-stream-room" ref={stick.room} aria-hidden="true" />}
          </div>
        </MarkdownGrew.Provider>

        {(drops.failures.length > 0 || refused.length > 0) && (
          <div className="notice composer-notice" role="alert">
            <ul>
              {drops.failures.map((failure) => (
                <li key={failure.path}>
                  {t('drop.failed', {
                    name: failure.name,
                    reason: isDropRefusal(failure.reason) ? t(`drop.reason.${failure.reason}`) : failure.reason,
                  })}
                </li>
              ))}
              {refused.map(({ name, reason, sentence }, i) => (
                <li key={`${name}:${i}`}>{sentence ?? t(reason, { name })}</li>
              ))}
            </ul>
            <button
              type="button"
              className="button button-quiet"
              onClick={() => {
                drops.dismissFailures();
                setRefused([]);
              }}
            >
              {t('chat.dismiss')}
            </button>
          </div>
        )}
        {model && !model.vision && attachments.some((a) => a.kind === 'image') && (
          <p className="notice-info composer-notice">{t('problem.noVision', { model: modelName(model, t) })}</p>
        )}

        <Composer
          running={running}
          stopping={conversation?.stopping ?? false}
          busy={(conversation?.loading ?? false) || (state.active === null && state.draft.turn !== null)}
          attachments={attachments}
          onAttach={attachFiles}
          onRemove={(id) => setAttachments((current) => current.filter((a) => a.id !== id))}
          onSend={send}
          onStop={() => session.dispatch({ type: 'interrupt' })}
        />
      </section>

      {files && opened && (
        <FileViewer
          key={`${opened.folder}/${opened.file.path}`}
          files={files}
          folder={opened.folder}
          file={opened.file}
          onClose={() => setOpened(null)}
        />
      )}

      {drops.dragging && (
        <div className="drop-overlay" aria-hidden="true">
          <p>{t('drop.overlay')}</p>
        </div>
      )}
    </div>
  );
}
