#include "zqv-core/http/detail/curl_engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/http/detail/curl_transfer.hpp"
#include "zqv-core/http/errors.hpp"

namespace zqv::http::detail {
namespace {

using Clock = TransferClock;
constexpr std::string_view kShutDown = "the HTTP client was shut down";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void Exchange::set_head(Result<Head> head) {
  {
    std::lock_guard lock(mutex_);
    if (head_) return;
    head_ = std::move(head);
  }
  head_bell_.ring();
}

boost::asio::awaitable<Result<Head>> Exchange::head() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (head_) co_return std::move(*head_);
    }
    if (!co_await head_bell_.wait()) co_return fail(make_error(messages::cancelled));
  }
}

struct CurlEngine::State {
  enum class Action { add, cancel, resume };
  struct Command {
    Action action;
    std::shared_ptr<Exchange> exchange;
    std::optional<TransferPlan> plan;
  };

  CURLM* multi = nullptr;
  std::thread thread;
  boost::asio::io_context socket_factory;

  std::mutex mutex;  // guards the fields up to the thread-only ones
  std::vector<Command> commands;
  bool stopping = false;

  // Thread only.
  std::unordered_map<Exchange*, std::unique_ptr<Transfer>> active;

  ~State() {
    if (multi) curl_multi_cleanup(multi);
  }

  // False when the engine no longer takes commands.
  bool post(Command command) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
    return true;
  }

  void run() {
    for (;;) {
      std::vector<Command> batch;
      bool stop;
      {
        std::lock_guard lock(mutex);
        batch.swap(commands);
        stop = stopping;
      }
      for (Command& command : batch) apply(command);
      if (stop) break;

      int running = 0;
      curl_multi_perform(multi, &running);
      collect_finished();
      expire_idle(Clock::now());
      curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(Clock::now()), nullptr);
    }
    while (!active.empty())
      finish(*active.begin()->second, make_error(messages::cancelled, std::string(kShutDown)));
  }

  void apply(Command& command) {
    switch (command.action) {
      case Action::add:
        if (stopping_now()) {
          command.exchange->set_head(fail(make_error(messages::cancelled, std::string(kShutDown))));
        } else {
          add(std::move(command.exchange), std::move(*command.plan));
        }
        break;
      case Action::cancel:
        if (auto it = active.find(command.exchange.get()); it != active.end())
          finish(*it->second, make_error(messages::cancelled));
        break;
      case Action::resume:
        if (auto it = active.find(command.exchange.get()); it != active.end()) {
          Transfer& t = *it->second;
          t.paused = false;
          t.last_activity = Clock::now();
          curl_easy_pause(t.easy, CURLPAUSE_CONT);
        }
        break;
    }
  }

  bool stopping_now() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void add(std::shared_ptr<Exchange> exchange, TransferPlan plan) {
    auto t = std::make_unique<Transfer>();
    t->exchange = std::move(exchange);
    t->plan = std::move(plan);
    t->socket_factory = &socket_factory;
    if (auto prepared = prepare(*t); !prepared) {
      t->deliver_failure(make_error(messages::transfer, prepared.error().message()));
      return;
    }
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      t->deliver_failure(make_error(messages::transfer, "couldn't start the transfer"));
      return;
    }
    Exchange* key = t->exchange.get();
    active.emplace(key, std::move(t));
  }

  // Ends a transfer: an error goes to its reader, none means the body ended.
  void finish(Transfer& t, std::optional<Error> error) {
    if (error) {
      t.deliver_failure(std::move(*error));
    } else if (!t.head_sent) {
      t.deliver_failure(make_error(messages::transfer, "the server sent no response"));
    } else {
      t.exchange->body.finish();
    }
    curl_multi_remove_handle(multi, t.easy);
    active.erase(t.exchange.get());
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* user = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
      auto& t = *static_cast<Transfer*>(user);
      CURLcode rc = message->data.result;
      finish(t, rc == CURLE_OK ? std::nullopt : std::optional<Error>(describe_failure(t, rc)));
    }
  }

  void expire_idle(Clock::time_point now) {
    std::vector<Transfer*> expired;
    for (auto& [key, t] : active)
      if (t->plan.idle_timeout.count() > 0 && !t->paused && now - t->last_activity >= t->plan.idle_timeout)
        expired.push_back(t.get());
    for (Transfer* t : expired) finish(*t, make_error(messages::idle_timeout));
  }

  int poll_timeout_ms(Clock::time_point now) {
    long curl_wants = -1;
    curl_multi_timeout(multi, &curl_wants);
    auto wait = std::chrono::milliseconds(curl_wants < 0 ? 1000 : std::min(curl_wants, 1000L));
    for (auto& [key, t] : active) {
      if (t->plan.idle_timeout.count() <= 0 || t->paused) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(t->last_activity + t->plan.idle_timeout - now);
      wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
    }
    return static_cast<int>(wait.count());
  }
};

CurlEngine::CurlEngine() : state_(std::make_unique<State>()) {}

Result<std::shared_ptr<CurlEngine>> CurlEngine::start() {
  init_curl_once();
  std::shared_ptr<CurlEngine> engine(new CurlEngine());
  engine->state_->multi = curl_multi_init();
  if (!engine->state_->multi) return fail("couldn't create the transfer engine");
  try {
    engine->state_->thread = std::thread([state = engine->state_.get()] { state->run(); });
  } catch (const std::system_error& e) {
    return fail(std::string("couldn't start the transfer thread: ") + e.what());
  }
  return engine;
}

CurlEngine::~CurlEngine() { shutdown(); }

void CurlEngine::submit(const std::shared_ptr<Exchange>& exchange, TransferPlan plan) {
  std::weak_ptr<CurlEngine> weak_engine = weak_from_this();
  std::weak_ptr<Exchange> weak_exchange = exchange;
  exchange->body.on_space([weak_engine, weak_exchange] {
    auto engine = weak_engine.lock();
    auto ex = weak_exchange.lock();
    if (engine && ex) engine->resume(ex);
  });
  if (plan.upload) {
    plan.upload->on_data([weak_engine, weak_exchange] {
      auto engine = weak_engine.lock();
      auto ex = weak_exchange.lock();
      if (engine && ex) engine->resume(ex);
    });
  }
  if (!state_->post({State::Action::add, exchange, std::move(plan)}))
    exchange->set_head(fail(make_error(messages::cancelled, std::string(kShutDown))));
}

void CurlEngine::cancel(const std::shared_ptr<Exchange>& exchange) {
  state_->post({State::Action::cancel, exchange, std::nullopt});
}

void CurlEngine::resume(const std::shared_ptr<Exchange>& exchange) {
  state_->post({State::Action::resume, exchange, std::nullopt});
}

void CurlEngine::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  if (state_->multi) curl_multi_wakeup(state_->multi);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zqv::http::detail
