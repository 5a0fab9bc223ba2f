/*
 * Shows the agent's turns in Slack chats. One loop takes messages from the inbox: progress events
 * only leave a pending text in the turn's record, while answers, notices and questions are sent as
 * they are handled. A second loop ticks and sends pending texts, posting a message first and
 * editing it afterwards. Both loops hold the same single permit while they work, so the drafts and
 * questions are used by one of them at a time, even across suspensions. When the inbox ends, the
 * message loop cancels the flush loop and the socket-mode half, and the task finishes.
 */
#include "zqv-gateway/slack/channel.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-gateway/render.hpp"
#include "zqv-gateway/slack_text.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLog = "[gateway] ";
constexpr std::string_view kTypingPlaceholder = "\u2026";

void log_failure(std::string_view what, const ChatApiError& error) {
  log::line(kLog, "slack: " + std::string(what) + error.display());
}

// A Done that holds a value is a failure and an empty one is success, so this is false for a call
// that went through, and `if (sent)` further down means not sent.
bool refused_as(const Done& outcome, std::string_view code) {
  return outcome && outcome->kind == ChatApiError::Kind::Refused && outcome->text == code;
}

// Keeps only the error, for calls where the new message's `ts` is not needed.
Done text_done_of(Outcome<std::string> outcome) {
  if (auto* error = std::get_if<ChatApiError>(&outcome)) return std::move(*error);
  return std::nullopt;
}

}  // namespace

SlackReplies::SlackReplies(std::shared_ptr<SlackClient> client, Sleeper sleep, std::function<Clock::time_point()> now)
    : client_(std::move(client)), sleep_(std::move(sleep)), now_(std::move(now)) {
  // Empty functions fall back to the real timer and clock; a caller can pass its own to control
  // time.
  if (!sleep_) sleep_ = real_sleeper();
  if (!now_) now_ = [] { return Clock::now(); };
}

// Finds or creates the turn's record and marks it as touched, which puts off its removal by flush.
// The callers are done with the reference before they suspend, so it cannot outlive an erased
// entry.
SlackReplyRecord& SlackReplies::record(const wire::Stream& stream) {
  auto key = std::make_pair(stream.chat.chat, stream.turn);
  auto found = drafts_.find(key);
  const Clock::time_point now = now_();
  if (found == drafts_.end()) found = drafts_.emplace(std::move(key), new_slack_reply_record(stream.chat, now)).first;
  found->second.touched = now;
  return found->second;
}

// The message is taken by value and so lives in the coroutine frame: the pointers into it stay
// valid across the awaits below.
async::Task<void> SlackReplies::handle(wire::ToGateway message) {
  if (auto* stream = std::get_if<wire::Stream>(&message)) {
    const auto& event = stream->event;
    if (std::holds_alternative<wire::Typing>(event)) {
      SlackReplyRecord& reply = record(*stream);
      // Typing never hides a status or draft, nor reaches a posted message.
      if (!reply.ts && !reply.pending) reply.pending = std::string(kTypingPlaceholder);
    } else if (auto* status = std::get_if<wire::StatusEvent>(&event)) {
      // A status or draft overwrites what is pending, so a flush sends only the latest text. The
      // underscores are Slack's italics.
      record(*stream).pending = "_" + slack_escape(status->text) + "_";
    } else if (auto* draft = std::get_if<wire::DraftEvent>(&event)) {
      SlackReplyRecord& reply = record(*stream);
      const std::string rendered = slack_escape(render_reply_text(draft->text));
      const std::string_view shown = text::trim(rendered);
      // A draft with nothing visible leaves the earlier pending text in place.
      if (!shown.empty()) reply.pending = std::string(text::take_chars(shown, kReplyChars));
    } else if (auto* answer = std::get_if<wire::FinalEvent>(&event)) {
      co_await final_answer(*stream, *answer);
    } else if (auto* notice = std::get_if<wire::NoticeEvent>(&event)) {
      const std::string channel = stream->chat.chat;
      const std::string text = slack_escape(notice->text);
      const std::optional<json::Value> no_blocks;
      // The retry gets a function and not a task, because a task runs once and each attempt needs
      // a new one.
      auto post = [&] { return client_->post_message(channel, text, no_blocks); };
      Outcome<std::string> posted = co_await with_rate_limit_retry(post, sleep_);
      if (auto* error = std::get_if<ChatApiError>(&posted)) log_failure("notice not sent: ", *error);
    }
  } else if (auto* question = std::get_if<wire::Ask>(&message)) {
    co_await ask(question->chat, question->token, question->prompt, question->choices);
  } else if (auto* menu = std::get_if<wire::Menu>(&message)) {
    co_await ask(menu->chat, menu->token, menu->prompt, menu->choices);
  } else if (auto* resolved = std::get_if<wire::Resolve>(&message)) {
    co_await resolve(*resolved);
  }
}

async::Task<void> SlackReplies::final_answer(const wire::Stream& stream, const wire::FinalEvent& answer) {
  std::optional<std::string> progress;
  if (auto found = drafts_.find(std::make_pair(stream.chat.chat, stream.turn)); found != drafts_.end()) {
    progress = found->second.ts;
    // Pending progress goes away with the record, so no later flush can write an old draft over
    // the answer. Only the `ts` of the message already posted is kept.
    drafts_.erase(found);
  }
  const std::string channel = stream.chat.chat;
  const std::vector<std::string> chunks = split_paragraph_chunks(answer.text, kReplyChars);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::string text = slack_escape(render_reply_text(chunks[k]));
    const json::Value blocks = markdown_blocks(chunks[k]);
    const std::optional<json::Value> no_blocks;
    Done sent;
    if (k == 0 && progress) {
      // The progress message becomes the answer's first part.
      auto edit = [&](std::optional<json::Value> with) {
        return client_->update_message(channel, *progress, text, with);
      };
      sent = co_await with_rate_limit_retry([&] { return edit(blocks); }, sleep_);
      // Refused blocks do not lose the answer: the same part goes out once more as text alone.
      if (refused_as(sent, "invalid_blocks")) sent = co_await edit(no_blocks);
      // The message may be gone (deleted by the user): the start of the
      // answer then reaches the chat as a message of its own.
      if (sent) progress.reset();
    }
    // Runs for the later parts, and for the first one when there was no progress message or its
    // edit has just failed.
    if (k > 0 || !progress) {
      // A coroutine lambda reads its captures from the lambda object, so `post` is a named local
      // that lives until each call has been awaited.
      auto post = [&](std::optional<json::Value> with) -> async::Task<Done> {
        Outcome<std::string> posted = co_await client_->post_message(channel, text, std::move(with));
        co_return text_done_of(std::move(posted));
      };
      sent = co_await with_rate_limit_retry([&] { return post(blocks); }, sleep_);
      if (refused_as(sent, "invalid_blocks")) sent = co_await post(no_blocks);
      // A failed part is logged and the parts after it are still sent.
      if (sent) log_failure("reply not sent: ", *sent);
    }
  }
  // With no text to put into it, as when an answer holds only images, the progress message would
  // stay behind as if the turn were still running.
  if (chunks.empty() && progress) {
    Done deleted = co_await client_->delete_message(channel, *progress);  // a failure leaves the message as it was
    (void)deleted;
  }
  for (std::size_t n = 0; n < answer.images.size(); ++n) {
    const wire::Media& image = answer.images[n];
    const std::string name = "image-" + std::to_string(n + 1) + "." + std::string(image_extension(image.mime));
    Done uploaded =
        co_await with_rate_limit_retry([&] { return client_->upload_file(channel, name, image.data.data); }, sleep_);
    if (uploaded) log_failure("image not sent: ", *uploaded);
  }
}

async::Task<void> SlackReplies::ask(const wire::ChatRef& chat, const std::string& token, const std::string& prompt,
                                    const std::vector<wire::Choice>& choices) {
  const json::Value blocks = question_blocks(prompt, token, choices);
  const std::string text = slack_escape(prompt);
  Outcome<std::string> posted =
      co_await with_rate_limit_retry([&] { return client_->post_message(chat.chat, text, blocks); }, sleep_);
  if (auto* error = std::get_if<ChatApiError>(&posted)) {
    log_failure("question not sent: ", *error);
    co_return;
  }
  // Stored only after a successful post, since `resolve` needs the `ts` that Slack returned. A
  // question that failed is unknown to `resolve`, and a token used again replaces its earlier
  // entry.
  questions_[token] = PostedQuestion{chat.chat, std::move(std::get<std::string>(posted)), prompt};
}

async::Task<void> SlackReplies::resolve(const wire::Resolve& resolve) {
  auto found = questions_.find(resolve.token);
  // Tokens that were never posted or are already resolved are ignored.
  if (found == questions_.end()) co_return;
  const PostedQuestion question = std::move(found->second);
  // Removed before the edit is awaited, so a question is resolved once: a repeated Resolve finds
  // nothing, even if this edit fails.
  questions_.erase(found);
  const std::string text = slack_escape(question.prompt + "\n\n" + resolve.outcome);
  const json::Value blocks = notice_blocks(question.prompt, resolve.outcome);
  Done edited = co_await with_rate_limit_retry(
      [&] { return client_->update_message(question.channel, question.ts, text, blocks); }, sleep_);
  if (edited) log_failure("question not updated: ", *edited);
}

async::Task<void> SlackReplies::flush() {
  const Clock::time_point now = now_();
  std::erase_if(drafts_, [&](const auto& entry) {
    // Drops idle records together with their pending text. The first test keeps a record whose
    // `touched` lies ahead of `now`, where the difference would be negative.
    return now > entry.second.touched && now - entry.second.touched >= kIdleLimit;
  });
  std::vector<std::pair<std::string, std::string>> keys;
  // The loop suspends at each send, and the map may change before it resumes. It therefore walks a
  // copy of the keys and looks each one up again.
  for (const auto& entry : drafts_) keys.push_back(entry.first);
  for (const auto& key : keys) {
    auto found = drafts_.find(key);
    if (found == drafts_.end()) continue;
    SlackReplyRecord& reply = found->second;
    // A clock reading before `sent` counts as no time passed.
    if (reply.sent && (now <= *reply.sent || now - *reply.sent < kEditGap)) continue;
    if (!reply.pending) continue;
    const std::string text = std::move(*reply.pending);
    reply.pending.reset();
    // Set before the call, so the gap between edits runs from the attempt and a failed call has to
    // wait it out too.
    reply.sent = now;
    // Copies for use across the await, after which `reply` may refer to an erased record.
    const std::string channel = reply.channel;
    const std::optional<std::string> ts = reply.ts;
    const std::optional<json::Value> no_blocks;
    if (!ts) {
      Outcome<std::string> posted = co_await client_->post_message(channel, text, no_blocks);
      if (auto* error = std::get_if<ChatApiError>(&posted)) {
        // `ts` stays empty, so the next pending text is posted as a new message.
        log_failure("reply not started: ", *error);
        continue;
      }
      // The record may have gone while the call was out.
      if (auto still = drafts_.find(key); still != drafts_.end())
        still->second.ts = std::move(std::get<std::string>(posted));
    } else {
      Done edited = co_await client_->update_message(channel, *ts, text, no_blocks);  // the next text tries again
      (void)edited;
    }
  }
}

namespace {

async::Task<void> message_loop(SlackReplies& replies, async::Semaphore& busy, ToGatewayQueue& inbox,
                               std::shared_ptr<std::set<std::string>> owners, async::CancelSource stop) {
  while (auto message = co_await inbox.receive()) {
    if (auto* update = std::get_if<wire::Owners>(&*message)) {
      // Each update replaces the whole set, and one without a "slack" entry empties it. The set is
      // shared with the socket-mode half; the replies are not touched, so no permit is taken.
      auto found = update->owners.find("slack");
      *owners = found == update->owners.end() ? std::set<std::string>{}
                                              : std::set<std::string>(found->second.begin(), found->second.end());
      continue;
    }
    // Taken only once a message is there, so an idle inbox does not hold up flushing. It is kept
    // until `handle` returns, its sends and retries included, and flushes wait that long.
    async::Permit permit = co_await busy.acquire();
    co_await replies.handle(std::move(*message));
  }
  // The inbox has ended. Without this the flush loop would tick on, and run_slack_task, which
  // waits for all three branches, would not return.
  stop.cancel();
}

async::Task<void> flush_loop(SlackReplies& replies, async::Semaphore& busy) {
  async::Interval ticks(co_await boost::asio::this_coro::executor, kFlushTick);
  // Has no exit of its own; until_stopped ends it through the token.
  for (;;) {
    co_await ticks.tick();
    async::Permit permit = co_await busy.acquire();
    co_await replies.flush();
  }
}

// Makes being cancelled count as an ordinary end, so that stopping completes this branch of the
// combined wait.
async::Task<void> until_stopped(async::CancelToken stop, async::Task<void> work) {
  bool finished = co_await async::until_cancelled(std::move(stop), std::move(work));
  (void)finished;
}

}  // namespace

async::Task<void> run_slack_task(SlackTask task) {
  // The loops hold references to `replies` and `busy`, which live in this coroutine's frame and so
  // last until the combined wait below is over.
  SlackReplies replies(task.client, task.clock.sleep, task.clock.now);
  async::Semaphore busy(1);  // one message or one flush at a time
  auto owners = std::make_shared<std::set<std::string>>();
  async::CancelSource stop;
  SocketModeSetup socket{task.client, std::move(task.out), std::move(task.connect), owners, task.pool, task.clock};
  using namespace boost::asio::experimental::awaitable_operators;
  // The socket-mode half and the flush live in this task's tree: they end with it.
  co_await (run_socket_mode(std::move(socket), stop.token()) &&
            until_stopped(stop.token(), flush_loop(replies, busy)) &&
            message_loop(replies, busy, task.inbox, owners, stop));
}

}  // namespace zqv::gateway::slack
