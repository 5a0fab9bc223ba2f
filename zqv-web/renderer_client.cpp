#include "zqv-web/detail/renderer_client.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/proc/stdin_writer.hpp"
#include "zqv-core/url/address.hpp"
#include "zqv-web/render_protocol.hpp"

namespace zqv::web {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Room for an 8 MiB page after JSON escaping.
constexpr std::size_t kMaxLine = 64u << 20;

struct OpenerChild {
  proc::Child process;
  std::optional<proc::StdinWriter> input;
  std::unique_ptr<proc::LineReader> output;
  Time last_answer;
};

}  // namespace

struct RendererClient::State {
  RendererCommand command;
  bool allow_loopback;
  RendererTimings timings;
  Clock clock;
  async::Runtime runtime{async::Runtime::Options{1}};

  std::mutex slot_mutex;  // held for a whole open: pages are opened one at a time
  std::optional<OpenerChild> child;
  std::uint64_t pages_on_child = 0;
  std::atomic<std::uint64_t> next_id{0};

  std::mutex failure_mutex;
  std::optional<std::pair<Time, std::string>> failure;

  // The idle watcher: wakes at the last answer's idle deadline.
  std::mutex idle_mutex;
  std::condition_variable idle_wake;
  std::optional<Time> idle_deadline;
  bool closing = false;
  std::thread idle_thread;

  std::optional<std::string> recent_failure() {
    std::lock_guard lock(failure_mutex);
    if (!failure) return std::nullopt;
    if (clock() - failure->first < timings.remember_failure) return failure->second;
    failure.reset();
    return std::nullopt;
  }

  RenderError remember_failure(std::string text) {
    std::lock_guard lock(failure_mutex);
    failure = std::make_pair(clock(), text);
    return RenderError{RenderError::Kind::unavailable, std::move(text)};
  }

  // Asks the child to end and waits for it.
  void stop_child() {
    if (!child) return;
    OpenerChild gone = std::move(*child);
    child.reset();
    gone.input.reset();
    // Ended either way: a failure here is the process already gone.
    (void)async::wait_on(runtime.executor(), gone.process.stop(timings.stop_grace));
  }

  void drop_child() { child.reset(); }

  // The next line within `limit`: a line, the end (none), or the time out.
  enum class LineEnd { line, closed, timed_out };
  std::pair<LineEnd, std::string> read_line(proc::LineReader& reader, std::chrono::milliseconds limit) {
    auto next = [&reader, limit]() -> async::Task<std::pair<LineEnd, std::string>> {
      auto read = reader.next();
      std::optional<Result<std::optional<std::string>>> got = co_await async::with_timeout(std::move(read), limit);
      if (!got) co_return std::make_pair(LineEnd::timed_out, std::string());
      if (!*got || !**got) co_return std::make_pair(LineEnd::closed, std::string());
      co_return std::make_pair(LineEnd::line, std::move(***got));
    };
    return async::wait_on(runtime.executor(), next());
  }

  std::optional<RenderError> start_child() {
    if (!command.program) return remember_failure("no program to open pages with");
    proc::Command cmd{.program = *command.program, .args = command.args};
    if (allow_loopback) cmd.args.emplace_back("--allow-loopback");
    cmd.in = proc::Stdio::Pipe;
    cmd.out = proc::Stdio::Pipe;
    cmd.err = proc::Stdio::Inherit;
    Result<proc::Child> spawned = proc::spawn(cmd, runtime.executor());
    if (!spawned) return remember_failure("couldn't start the page opener: " + spawned.error().message());
    OpenerChild started{std::move(*spawned), std::nullopt, nullptr, {}};
    started.input = started.process.take_stdin();
    std::optional<proc::Pipe> out = started.process.take_stdout();
    if (!started.input || !out) return remember_failure("couldn't talk to the page opener");
    started.output =
        std::make_unique<proc::LineReader>(std::move(*out), proc::LineLimits{kMaxLine, proc::LongLines::Fail});

    auto [end, line] = read_line(*started.output, timings.hello_wait);
    if (end == LineEnd::closed) return remember_failure("the page opener stopped as it started");
    if (end == LineEnd::timed_out) {
      child = std::move(started);
      stop_child();
      return remember_failure("the page opener took too long to start");
    }
    const std::optional<RenderHello> hello = parse_hello_line(line);
    if (!hello) return remember_failure("the page opener didn't say it was ready");
    if (!hello->ready) {
      // It says why and ends by itself; one still there after the grace is
      // killed, so that it can't hold the child slot.
      started.input.reset();
      if (!async::wait_on(runtime.executor(), async::with_timeout(started.process.wait(), timings.stop_grace))) {
        (void)started.process.kill();
        (void)async::wait_on(runtime.executor(), started.process.wait());
      }
      return remember_failure(hello->error.empty() ? "pages can't be opened on this computer" : hello->error);
    }
    started.last_answer = clock();
    child = std::move(started);
    pages_on_child = 0;
    return std::nullopt;
  }

  void answered() {
    child->last_answer = clock();
    {
      std::lock_guard lock(idle_mutex);
      idle_deadline = std::chrono::steady_clock::now() + timings.idle_stop_after;
    }
    idle_wake.notify_all();
  }

  void watch_idle() {
    std::unique_lock lock(idle_mutex);
    while (!closing) {
      if (!idle_deadline) {
        idle_wake.wait(lock);
        continue;
      }
      if (idle_wake.wait_until(lock, *idle_deadline) != std::cv_status::timeout) continue;
      if (closing || std::chrono::steady_clock::now() < *idle_deadline) continue;
      idle_deadline.reset();
      lock.unlock();
      {
        std::lock_guard slot(slot_mutex);
        if (child && clock() - child->last_answer > timings.retire_after) stop_child();
      }
      lock.lock();
    }
  }
};

RendererClient::RendererClient(RendererCommand command, bool allow_loopback, RendererTimings timings, Clock clock)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->allow_loopback = allow_loopback;
  state_->timings = timings;
  state_->clock = std::move(clock);
  state_->idle_thread = std::thread([state = state_.get()] { state->watch_idle(); });
}

RendererClient::~RendererClient() {
  {
    std::lock_guard lock(state_->idle_mutex);
    state_->closing = true;
  }
  state_->idle_wake.notify_all();
  state_->idle_thread.join();
  std::lock_guard slot(state_->slot_mutex);
  state_->drop_child();
}

RendererCommand RendererClient::command_from_env() {
  if (const char* program = std::getenv("ZQV_WEB_RENDERER")) return {std::string(program), {}};
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {std::nullopt, {}};
  return {std::string(path, static_cast<std::size_t>(n)), {"--web-render"}};
}

RenderResult RendererClient::open(const std::string& url, std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (std::optional<std::string> failed = s.recent_failure())
    return RenderError{RenderError::Kind::unavailable, std::move(*failed)};
  std::lock_guard slot(s.slot_mutex);
  if (s.child &&
      (s.clock() - s.child->last_answer > s.timings.retire_after || s.pages_on_child >= s.timings.pages_per_child))
    s.stop_child();
  if (!s.child)
    if (std::optional<RenderError> failed = s.start_child()) return std::move(*failed);

  ++s.pages_on_child;
  const RenderRequest request{++s.next_id, url, static_cast<std::uint64_t>(timeout.count())};
  if (!s.child->input->send(serialize_request(request) + "\n")) {
    s.drop_child();
    return RenderError{RenderError::Kind::failed, "the page opener stopped (its input is closed)"};
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout + s.timings.answer_grace;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto [end, line] = s.read_line(*s.child->output, std::max(left, std::chrono::milliseconds(0)));
    if (end == State::LineEnd::closed) {
      s.drop_child();
      return RenderError{RenderError::Kind::failed, "the page opener stopped while opening the page"};
    }
    if (end == State::LineEnd::timed_out) {
      s.stop_child();
      return RenderError{RenderError::Kind::failed, "the page never finished opening"};
    }
    s.answered();
    std::optional<RenderResponse> response = parse_response_line(line);
    if (!response) return RenderError{RenderError::Kind::failed, "the page opener's answer was unreadable"};
    // A late answer to an earlier request is not this page's.
    if (response->id != request.id) continue;
    if (!response->ok)
      return RenderError{RenderError::Kind::failed,
                         response->error.empty() ? "the page couldn't be opened" : response->error};
    if (!url::parse_address(response->final_url))
      return RenderError{RenderError::Kind::failed, "the page ended at an address that isn't one"};
    return RenderedPage{std::move(response->final_url), std::move(response->title),
                        std::move(response->html),      response->settle_ms,
                        std::move(response->why),       std::move(response->blocked)};
  }
}

}  // namespace zqv::web
