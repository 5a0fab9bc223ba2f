/*
 * Delivers the hub's messages to Telegram chats and keeps typing signs and drafts fresh while a
 * turn is running. run_telegram_task joins three coroutines: the poller, a timer loop and a loop
 * over the inbox. The last two share one TelegramChannel and take the single permit of a semaphore
 * before calling it. Stream events only record a draft in the turn table, and the next due tick
 * sends it; answers, notices and questions go out directly. When the inbox closes, the message
 * loop cancels the other two.
 */
#include "zqv-gateway/telegram/channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-gateway/channel_common.hpp"
#include "zqv-gateway/render.hpp"
#include "zqv-gateway/reply_records.hpp"
#include "zqv-gateway/telegram/detail/poller.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLog = "[gateway] ";
constexpr std::size_t kCallbackDataMax = 64;

// The code is compared only for a refusal, so other kinds of error never match, whatever their
// code field holds.
bool refused_with(const ChatApiError& error, std::int64_t code) {
  return error.kind == ChatApiError::Kind::Refused && error.error_code == code;
}

// "[gateway] telegram: reply not sent: " and the error.
void log_failure(std::string_view what, const ChatApiError& error) {
  log::line(kLog, "telegram: " + std::string(what) + ": " + error.display());
}

}  // namespace

// Fills each empty function separately, so a caller may replace just the clock or just the wait.
// Afterwards both can be called without a check.
ChannelTime ChannelTime::with_defaults() && {
  if (!now) now = [] { return Clock::now(); };
  if (!sleep) sleep = [](std::chrono::nanoseconds wait) { return async::sleep_for(wait); };
  return std::move(*this);
}

TelegramChannel::TelegramChannel(std::shared_ptr<TelegramClient> client, ChannelTime time)
    : client_(std::move(client)), time_(std::move(time).with_defaults()) {}

// The message is held by value in this coroutine, so the references passed on stay valid until the
// delivery ends. Kinds not listed are ignored; owner updates are taken out earlier, in
// message_loop.
async::Task<void> TelegramChannel::handle(wire::ToGateway message) {
  if (auto* stream = std::get_if<wire::Stream>(&message)) {
    co_await on_stream(*stream);
  } else if (auto* ask = std::get_if<wire::Ask>(&message)) {
    co_await send_question(ask->chat.chat, ask->token, ask->prompt, ask->choices);
  } else if (auto* menu = std::get_if<wire::Menu>(&message)) {
    co_await send_question(menu->chat.chat, menu->token, menu->prompt, menu->choices);
  } else if (auto* resolve = std::get_if<wire::Resolve>(&message)) {
    co_await resolve_question(resolve->token, resolve->outcome);
  }
}

// Uses one reading of the clock for the whole pass, even though the calls in it may take time.
async::Task<void> TelegramChannel::tick() {
  const Clock::time_point now = time_.now();
  // presence renews the touched time on typing, status and draft events. This removes turns whose
  // final event never came, which would otherwise show typing forever.
  std::erase_if(turns_, [&](const auto& entry) { return now - entry.second.touched >= kIdleLimit; });
  // The calls below wait; a message can't change the table meanwhile (the
  // caller holds the channel), but iterate over the keys to stay safe.
  std::vector<TurnKey> keys;
  for (const auto& entry : turns_) keys.push_back(entry.first);
  for (const auto& key : keys) {
    auto found = turns_.find(key);
    if (found == turns_.end()) continue;
    TelegramReplyRecord& turn = found->second;
    // A first draft is due at once, later ones a second after the last. After a draft at 0 s, text
    // that arrives at 0.3 s waits until about 1 s, and newer text replaces it in the meantime.
    if (turn.pending && !(turn.sent && now - *turn.sent < kDraftGap) && !no_draft_chats_.contains(turn.chat_id)) {
      json::Value params = {{"chat_id", parse_telegram_chat_id(turn.chat_id)},
                            {"draft_id", turn.draft_id},
                            {"text", std::move(*turn.pending)}};
      // Moving the text out leaves the optional set, so without the reset the next due tick would
      // send a leftover value.
      turn.pending.reset();
      // Stamped before the call and whatever its outcome, so a failed draft is not repeated; the
      // next one waits out the gap as usual.
      turn.sent = now;
      // Copied because the record may not be used after the wait below.
      const std::string chat = turn.chat_id;
      Outcome<bool> sent = co_await client_->call<bool>("sendMessageDraft", std::move(params));
      // Any 400 means this chat takes no drafts: stop asking.
      if (auto* error = std::get_if<ChatApiError>(&sent); error && refused_with(*error, 400)) {
        // Nothing removes a chat from this set, so it lasts as long as the channel. Typing signs
        // still go to the chat.
        no_draft_chats_.insert(chat);
      }
    }
    // Looked up afresh after the wait, so no reference to the record is carried across it.
    found = turns_.find(key);
    if (found == turns_.end()) continue;
    TelegramReplyRecord& still = found->second;
    // Also stamped before sending, so a failed typing sign isn't tried again until the renewal
    // time has passed.
    if (!(still.typing_sent && now - *still.typing_sent < kTypingRenew)) {
      still.typing_sent = now;
      json::Value params = {{"chat_id", parse_telegram_chat_id(still.chat_id)}, {"action", "typing"}};
      Outcome<bool> ignored =
          co_await client_->call<bool>("sendChatAction", std::move(params));  // the outcome changes nothing
      (void)ignored;
    }
  }
}

// Finds or creates the record of the turn and marks it as active. The reference stays valid while
// other turns are added, but not once this entry is erased.
TelegramReplyRecord& TelegramChannel::presence(const wire::Stream& stream) {
  const Clock::time_point now = time_.now();
  auto key = std::make_pair(stream.chat.chat, stream.turn);
  auto found = turns_.find(key);
  if (found == turns_.end())
    found = turns_.emplace(key, new_telegram_reply_record(stream.chat, stream.turn, now)).first;
  found->second.touched = now;
  return found->second;
}

// Keeps only the latest text, clipped to the limit in UTF-16 units. A blank draft leaves the
// waiting one in place but still counts as activity.
void TelegramChannel::set_draft(const wire::Stream& stream, std::string_view markdown) {
  TelegramReplyRecord& turn = presence(stream);
  std::string text = clip_utf16(render_reply_text(markdown), kTextLimit);
  if (!text::trim(text).empty()) turn.pending = std::move(text);
}

async::Task<void> TelegramChannel::on_stream(const wire::Stream& stream) {
  const auto& event = stream.event;
  if (std::holds_alternative<wire::Typing>(event)) {
    presence(stream);
  } else if (auto* status = std::get_if<wire::StatusEvent>(&event)) {
    set_draft(stream, status->text);
  } else if (auto* draft = std::get_if<wire::DraftEvent>(&event)) {
    set_draft(stream, draft->text);
  } else if (auto* final_event = std::get_if<wire::FinalEvent>(&event)) {
    // Removed before the answer is sent, so no draft or typing sign follows it, even when the
    // sending fails.
    turns_.erase(std::make_pair(stream.chat.chat, stream.turn));
    if (!text::trim(final_event->text).empty()) co_await send_reply_text(stream.chat.chat, final_event->text);
    if (!final_event->images.empty()) co_await send_reply_images(stream.chat.chat, final_event->images);
  } else if (auto* notice = std::get_if<wire::NoticeEvent>(&event)) {
    const std::string chat = stream.chat.chat;
    const std::string text = notice->text;
    Outcome<std::int64_t> sent =
        co_await with_rate_limit_retry([&] { return client_->send_message(chat, text, false); }, time_.sleep);
    if (auto* error = std::get_if<ChatApiError>(&sent)) log_failure("notice not sent", *error);
  }
}

// Sends the chunks in order and stops at the first failure that isn't a 400, so that no later part
// appears after a gap. A 400 switches to plain text: if the second of three HTML chunks is
// refused, the first stays and plain chunks two and three follow.
async::Task<void> TelegramChannel::send_reply_text(const std::string& chat, const std::string& text) {
  const std::vector<std::string> chunks = render_telegram_html(text, kTextLimit);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // The retry helper calls the lambda again for each attempt, so what it captures by reference
    // must live until the wait is over.
    Outcome<std::int64_t> sent =
        co_await with_rate_limit_retry([&] { return client_->send_message(chat, chunks[k], true); }, time_.sleep);
    auto* error = std::get_if<ChatApiError>(&sent);
    if (!error) continue;
    if (!refused_with(*error, 400)) {
      log_failure("reply not sent", *error);
      co_return;
    }
    // Telegram refused the HTML: the rest goes as plain text. The two
    // renderings cut at the same blocks, so skipping the k chunks already
    // sent resumes exactly where the HTML stopped.
    const std::vector<std::string> plain = render_telegram_plain(text, kTextLimit);
    for (std::size_t p = k; p < plain.size(); ++p) {
      Outcome<std::int64_t> again =
          co_await with_rate_limit_retry([&] { return client_->send_message(chat, plain[p], false); }, time_.sleep);
      if (auto* failed = std::get_if<ChatApiError>(&again)) {
        log_failure("reply not sent", *failed);
        co_return;
      }
    }
    co_return;
  }
}

// PNG and JPEG images go together as photos, everything else as single documents. Photos refused
// with 413 or 400 are sent again as documents; after other errors they are only logged.
async::Task<void> TelegramChannel::send_reply_images(const std::string& chat, const std::vector<wire::Media>& images) {
  std::vector<wire::Media> photos, documents;
  for (const auto& image : images)
    (image.mime == "image/png" || image.mime == "image/jpeg" ? photos : documents).push_back(image);
  if (!photos.empty()) {
    Done sent = co_await with_rate_limit_retry([&] { return client_->send_images(chat, photos); }, time_.sleep);
    // Here a set value is the error and an empty one means success.
    if (sent && (refused_with(*sent, 413) || refused_with(*sent, 400))) {
      // Added behind the documents already there, which also sets the numbering: with one GIF and
      // two refused PNGs, the GIF is image-1 and the PNGs are image-2 and image-3.
      documents.insert(documents.end(), photos.begin(), photos.end());
    } else if (sent) {
      log_failure("images not sent", *sent);
    }
  }
  for (std::size_t n = 0; n < documents.size(); ++n) {
    const wire::Media& document = documents[n];
    const std::string name = "image-" + std::to_string(n + 1) + "." + std::string(image_extension(document.mime));
    Done sent = co_await with_rate_limit_retry(
        [&] { return client_->send_document(chat, document.data.data, document.mime, name); }, time_.sleep);
    // The loop goes on after a failure, so one bad image doesn't hold back the others.
    if (sent) log_failure("image not sent", *sent);
  }
}

async::Task<void> TelegramChannel::send_question(const std::string& chat, const std::string& token,
                                                 const std::string& prompt, const std::vector<wire::Choice>& choices) {
  Outcome<std::int64_t> sent = co_await with_rate_limit_retry(
      [&] { return client_->send_message(chat, prompt, false, question_keyboard(token, choices)); }, time_.sleep);
  if (auto* error = std::get_if<ChatApiError>(&sent)) {
    log_failure("question not sent", *error);
    co_return;
  }
  // Stored only after a successful send, because the later edit needs the message id. A question
  // that wasn't sent has no entry, so resolving it does nothing. A reused token replaces the
  // earlier entry.
  questions_[token] = OpenQuestion{chat, prompt, std::get<std::int64_t>(sent)};
}

// Adds the outcome below the prompt in the message already sent. The entry is taken out before the
// edit, so a second resolve of the same token returns early, and a failed edit is logged but not
// repeated.
async::Task<void> TelegramChannel::resolve_question(const std::string& token, const std::string& outcome) {
  auto found = questions_.find(token);
  if (found == questions_.end()) co_return;
  OpenQuestion question = std::move(found->second);
  questions_.erase(found);
  const std::string text = question.prompt + "\n\n" + outcome;
  Done edited = co_await with_rate_limit_retry(
      [&] { return client_->edit_message_text(question.chat, question.message_id, text, false); }, time_.sleep);
  if (edited) log_failure("question not updated", *edited);
}

namespace {

// A message already queued, or a free turn, is taken without a round through
// the service loop: waiting would let the hub reader's next line (and
// anything else queued) run between a reply's answer and the next request.
async::Task<void> message_loop(TelegramChannel& channel, async::Semaphore& busy, ToGatewayQueue& inbox,
                               std::shared_ptr<std::set<std::string>> owners, async::CancelSource stop) {
  for (;;) {
    std::optional<wire::ToGateway> message = inbox.try_receive();
    if (!message) message = co_await inbox.receive();
    // Still empty after a real receive means the inbox is closed.
    if (!message) break;
    if (auto* update = std::get_if<wire::Owners>(&*message)) {
      // Replaces the content of the shared set, not the pointer, so the poller sees the change.
      // Without a "telegram" entry the set becomes empty. No permit is needed, as the channel
      // isn't touched.
      auto found = update->owners.find("telegram");
      *owners = found == update->owners.end() ? std::set<std::string>{}
                                              : std::set<std::string>(found->second.begin(), found->second.end());
      continue;
    }
    // Held until the end of this pass, so a tick waits for the whole delivery, including its rate
    // limit waits.
    std::optional<async::Permit> permit = busy.try_acquire();
    if (!permit) permit = co_await busy.acquire();
    co_await channel.handle(std::move(*message));
  }
  // The other two coroutines don't end by themselves when the inbox closes, and the join in
  // run_telegram_task would wait for them.
  stop.cancel();
}

// Has no exit of its own and relies on the cancel token around it. The permit is taken after the
// timer fires, so messages aren't blocked between ticks.
async::Task<void> tick_loop(TelegramChannel& channel, async::Semaphore& busy) {
  async::Interval ticks(co_await boost::asio::this_coro::executor, kPresenceTick);
  for (;;) {
    co_await ticks.tick();
    async::Permit permit = co_await busy.acquire();
    co_await channel.tick();
  }
}

// Drops the flag that tells whether the work finished or was cancelled; both count as a normal
// end, so the join sees a plain void task.
async::Task<void> until_stopped(async::CancelToken stop, async::Task<void> work) {
  bool finished = co_await async::until_cancelled(std::move(stop), std::move(work));
  (void)finished;
}

}  // namespace

json::Value question_keyboard(std::string_view token, const std::vector<wire::Choice>& choices) {
  json::Value rows = json::Value::array();
  for (const wire::Choice& choice : choices) {
    std::string data = std::string(token) + ":" + choice.id;
    // Measured in bytes, with the colon included: a 36-byte token leaves room for an id of 27
    // bytes, and one of 28 would make 65 and lose its button.
    if (data.size() > kCallbackDataMax) continue;
    rows.push_back(json::Value::array({{{"text", choice.label}, {"callback_data", std::move(data)}}}));
  }
  return json::Value{{"inline_keyboard", std::move(rows)}};
}

// The channel, the semaphore and the inbox live in this coroutine and are passed on by reference.
// That holds because the final wait joins all the loops before they are destroyed.
async::Task<void> run_telegram_task(TelegramTask task) {
  TelegramChannel channel(task.client, task.time);
  async::Semaphore busy(1);  // one message or one tick at a time
  auto owners = std::make_shared<std::set<std::string>>();
  async::CancelSource stop;
  // Menus and the outgoing sender are moved to the poller, while the client and the owner set are
  // shared with it.
  PollerSetup poller{task.client, std::move(task.menus), task.poll_timeout_secs, std::move(task.out), owners,
                     task.pool,   task.time.sleep,       task.time.now};
  using namespace boost::asio::experimental::awaitable_operators;
  // The poller and the tick live in this task's tree: they end with it.
  co_await (until_stopped(stop.token(), telegram_poller(std::move(poller))) &&
            until_stopped(stop.token(), tick_loop(channel, busy)) &&
            message_loop(channel, busy, task.inbox, owners, stop));
}

}  // namespace zqv::gateway::telegram
