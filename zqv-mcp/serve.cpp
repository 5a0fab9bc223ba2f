#include "zqv-mcp/serve.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mcp/lines.hpp"

namespace zqv::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// The one way out: whole lines under one lock, so replies and questions of
// different threads never mix.
class Output {
 public:
  explicit Output(fs::File out) : out_(std::move(out)) {}
  Result<void> write(const Value& message) {
    std::string line = json::to_compact(message);
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    return out_.write_all(line);
  }

 private:
  std::mutex mutex_;
  fs::File out_;
};

class NoQuestions final : public Asker {
 public:
  std::optional<Value> ask(const Value&) override { return std::nullopt; }
};

Value question(const std::string& id, const Value& params) {
  return Value{{"id", id}, {"jsonrpc", "2.0"}, {"method", "elicitation/create"}, {"params", params}};
}

std::optional<Value> answer_result(const Value& answer) {
  if (answer.is_object()) {
    if (auto it = answer.find("result"); it != answer.end()) return *it;
  }
  return std::nullopt;
}

void stopped(const RoleProfile& profile, std::string_view reason) { log::line(profile.stopped_prefix, reason); }

// What an "initialize" request says of the client's questions; none for any
// other message.
std::optional<bool> questions_declared(const Value& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  if (method == message.end() || *method != "initialize" || !message.contains("id")) return std::nullopt;
  auto params = message.find("params");
  return client_takes_questions(params == message.end() ? Value() : *params);
}

// A line over the limit was passed over unread, so its id is unknown.
Value too_long_reply() { return error_response(Value(), -32600, "Requests over 64 MB aren't supported"); }

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// ---- inline: one message at a time on the reading thread -------------------

// One message at a time until the input ends (0) or a read or a write fails
// (1, after the role's "stopped" line). `answer` gets each message (none for
// a line that isn't JSON or is too long) and gives the reply to write, if any.
template <class Next, class Answer>
int message_loop(const RoleProfile& profile, Output& out, Next next_item, Answer answer) {
  for (;;) {
    InputItem item = next_item();
    if (std::holds_alternative<InputEnded>(item)) return 0;
    if (auto* failed = std::get_if<InputFailed>(&item)) {
      stopped(profile, failed->reason);
      return 1;
    }
    std::optional<Value> reply;
    if (std::holds_alternative<LineTooLong>(item)) {
      reply = too_long_reply();
    } else {
      const std::string& line = std::get<std::string>(item);
      if (text::is_blank(line)) continue;
      Result<Value> message = json::parse(line);
      reply = message ? answer(*message) : error_response(Value(), -32700, "Parse error");
    }
    if (!reply) continue;
    if (Result<void> written = out.write(*reply); !written) {
      stopped(profile, written.error().message());
      return 1;
    }
  }
}

int serve_inline(const RoleProfile& profile, ToolHooks& hooks, LineReader& reader, Output& out) {
  NoQuestions no_questions;
  return message_loop(
      profile, out, [&reader] { return reader.next(); },
      [&](const Value& message) { return handle_message(profile, hooks, message, no_questions); });
}

// ---- own threads: each tools/call on its own thread -------------------------

// Where one question's answer is handed over.
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Value> answer;
  bool closed = false;
};

class ThreadedLink final : public Asker {
 public:
  ThreadedLink(const Questions& questions, Output& out) : questions_(questions), out_(out) {}

  void set_client_takes_questions(bool takes) { client_takes_ = takes; }

  std::optional<Value> ask(const Value& params) override {
    if (!client_takes_) return std::nullopt;
    const std::string id = questions_.id_prefix + std::to_string(next_.fetch_add(1));
    const std::string key = json::to_compact(Value(id));
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::nullopt;
      pending_[key] = slot;
    }
    std::optional<Value> answer;
    if (out_.write(question(id, params))) {
      std::unique_lock lock(slot->mutex);
      slot->ready.wait_for(lock, questions_.wait, [&] { return slot->answer || slot->closed; });
      answer = std::move(slot->answer);
    }
    {
      std::lock_guard lock(mutex_);
      if (auto it = pending_.find(key); it != pending_.end() && it->second == slot) pending_.erase(it);
    }
    return answer ? answer_result(*answer) : std::nullopt;
  }

  // An answer from the client; dropped when no question waits for its id.
  void route(const Value& message) {
    const std::string key = json::to_compact(message.at("id"));
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(key);
      if (it == pending_.end()) return;
      slot = it->second;
    }
    std::lock_guard lock(slot->mutex);
    if (!slot->answer) slot->answer = message;
    slot->ready.notify_all();
  }

  // End of input: every waiting question ends at once without an answer.
  void close() {
    std::map<std::string, std::shared_ptr<Slot>> pending;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      pending.swap(pending_);
    }
    for (auto& [key, slot] : pending) {
      std::lock_guard lock(slot->mutex);
      slot->closed = true;
      slot->ready.notify_all();
    }
  }

 private:
  Questions questions_;
  Output& out_;
  std::atomic<bool> client_takes_{false};
  std::atomic<std::uint64_t> next_{1};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> pending_;
  bool closed_ = false;
};

struct CallThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

int serve_threaded(const RoleProfile& profile, ToolHooks& hooks, LineReader& reader, Output& out) {
  NoQuestions no_questions;
  std::optional<ThreadedLink> link;
  if (profile.questions) link.emplace(*profile.questions, out);
  Asker& asker = link ? static_cast<Asker&>(*link) : no_questions;
  std::vector<CallThread> calls;

  const auto reap = [&] {
    std::erase_if(calls, [](CallThread& call) {
      if (!call.done->load()) return false;
      call.thread.join();
      return true;
    });
  };
  // A failure of the reading thread: nothing more is waited for.
  const auto stop = [&](std::string_view reason) -> int {
    stopped(profile, reason);
    reap();
    if (!calls.empty()) end_process(1);
    return 1;
  };

  // One line: a call goes to a thread of its own, an answer to the question
  // that waits for it; what is answered here gives the reply.
  const auto take_line = [&](const std::string& line) -> std::optional<Value> {
    if (text::is_blank(line)) return std::nullopt;
    Result<Value> parsed = json::parse(line);
    if (!parsed) return error_response(Value(), -32700, "Parse error");
    if (is_tool_call_request(*parsed)) {
      reap();
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread thread([&profile, &hooks, &asker, &out, done, message = std::move(*parsed)] {
        if (std::optional<Value> answer = handle_message(profile, hooks, message, asker))
          (void)out.write(*answer);  // a lost answer is all a failed write costs here
        done->store(true);
      });
      calls.push_back({std::move(thread), std::move(done)});
      return std::nullopt;
    }
    if (parsed->is_object() && !parsed->contains("method")) {
      if (link && parsed->contains("id")) link->route(*parsed);
      return std::nullopt;
    }
    if (auto declared = questions_declared(*parsed); declared && link) link->set_client_takes_questions(*declared);
    return handle_message(profile, hooks, *parsed, asker);
  };

  for (;;) {
    InputItem item = reader.next();
    if (std::holds_alternative<InputEnded>(item)) break;
    if (auto* failed = std::get_if<InputFailed>(&item)) return stop(failed->reason);
    const std::optional<Value> reply =
        std::holds_alternative<LineTooLong>(item) ? too_long_reply() : take_line(std::get<std::string>(item));
    if (!reply) continue;
    if (Result<void> written = out.write(*reply); !written) return stop(written.error().message());
  }

  if (link) link->close();
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    reap();
    if (calls.empty()) return 0;
    if (Clock::now() >= deadline) end_process(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- reader thread, one request at a time, questions read the input --------

// Input lines from the reader thread. Once the input has ended (or failed)
// the queue stays closed, so every later pop sees the end.
class LineQueue {
 public:
  void push(InputItem item) {
    std::lock_guard lock(mutex_);
    if (is_last(item)) closed_ = true;
    if (!std::holds_alternative<InputEnded>(item)) items_.push_back(std::move(item));
    ready_.notify_all();
  }
  // The next item, or none when `deadline` passed first.
  std::optional<InputItem> pop(std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !items_.empty() || closed_; };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      ready_.wait(lock, ready);
    }
    if (items_.empty()) return InputEnded{};
    InputItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InputItem> items_;
  bool closed_ = false;
};

class HeldBackLink final : public Asker {
 public:
  HeldBackLink(std::optional<Questions> questions, Output& out, LineQueue& queue)
      : questions_(std::move(questions)), out_(out), queue_(queue) {}

  // Lines held back during a question come first, in their order.
  InputItem next_line() {
    if (!backlog_.empty()) {
      InputItem line = std::move(backlog_.front());
      backlog_.pop_front();
      return line;
    }
    return *queue_.pop();
  }

  void set_current(std::optional<Value> id) { current_ = std::move(id); }
  void set_client_takes_questions(bool takes) { client_takes_ = takes; }

  std::optional<Value> ask(const Value& params) override {
    if (!questions_ || !client_takes_) return std::nullopt;
    const std::string id = questions_->id_prefix + std::to_string(next_++);
    if (!out_.write(question(id, params))) return std::nullopt;
    const auto deadline = Clock::now() + questions_->wait;
    for (;;) {
      std::optional<InputItem> item = queue_.pop(deadline);
      if (!item) return std::nullopt;
      if (is_last(*item)) return std::nullopt;  // end of input, or a read failure (dropped here)
      auto* line = std::get_if<std::string>(&*item);
      if (line == nullptr) {
        backlog_.push_back(std::move(*item));  // answered once the call is over
        continue;
      }
      Result<Value> parsed = json::parse(*line);
      if (parsed && parsed->is_object()) {
        const Value& message = *parsed;
        auto id_it = message.find("id");
        if (!message.contains("method") && id_it != message.end() && id_it->is_string() &&
            id_it->get_ref<const std::string&>() == id)
          return answer_result(message);
        if (cancels_current(message)) {
          backlog_.push_back(std::move(*line));
          return std::nullopt;
        }
      }
      backlog_.push_back(std::move(*line));
    }
  }

 private:
  bool cancels_current(const Value& message) const {
    auto method = message.find("method");
    if (method == message.end() || *method != "notifications/cancelled" || !current_) return false;
    Value request_id;
    if (auto params = message.find("params"); params != message.end() && params->is_object()) {
      if (auto it = params->find("requestId"); it != params->end()) request_id = *it;
    }
    return request_id == *current_;
  }

  std::optional<Questions> questions_;
  Output& out_;
  LineQueue& queue_;
  std::deque<InputItem> backlog_;
  std::uint64_t next_ = 1;
  std::optional<Value> current_;
  bool client_takes_ = false;
};

int serve_with_reader(const RoleProfile& profile, ToolHooks& hooks, LineReader& reader, Output& out) {
  auto queue = std::make_shared<LineQueue>();
  // Not joined: it may still block on a read when the role stops on a failed
  // write. It touches only the queue it shares and the raw input descriptor.
  std::thread([queue, &reader] {
    for (;;) {
      InputItem item = reader.next();
      const bool more = !is_last(item);
      queue->push(std::move(item));
      if (!more) return;
    }
  }).detach();

  HeldBackLink link(profile.questions, out, *queue);
  return message_loop(
      profile, out, [&link] { return link.next_line(); },
      [&](const Value& message) {
        std::optional<Value> id;
        if (message.is_object())
          if (auto it = message.find("id"); it != message.end()) id = *it;
        if (auto declared = questions_declared(message)) link.set_client_takes_questions(*declared);
        link.set_current(std::move(id));
        std::optional<Value> reply = handle_message(profile, hooks, message, link);
        link.set_current(std::nullopt);
        return reply;
      });
}

}  // namespace

int serve(const RoleProfile& profile, ToolHooks& hooks, fs::File in, fs::File out_file) {
  // The reader outlives this call when a reader thread is left behind.
  auto* reader = new LineReader(std::move(in));
  Output out(std::move(out_file));
  int code = 0;
  switch (profile.calls) {
    case CallMode::inline_call: code = serve_inline(profile, hooks, *reader, out); break;
    case CallMode::own_thread: code = serve_threaded(profile, hooks, *reader, out); break;
    case CallMode::one_at_a_time_reader: return serve_with_reader(profile, hooks, *reader, out);
  }
  delete reader;
  return code;
}

int serve_stdio(const RoleProfile& profile, ToolHooks& hooks) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(__GLIBC__)
  // A call reads files and builds replies of some hundred KB and frees them
  // again; glibc would hand that memory back to the system after every call
  // and fault it in again for the next. A role is small: keep it.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
  if (std::optional<int> code = hooks.prepare()) return *code;
  return serve(profile, hooks, fs::File(0, "standard input"), fs::File(1, "standard output"));
}

}  // namespace zqv::mcp
