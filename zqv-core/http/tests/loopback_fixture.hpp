#pragma once
// The async runtime for coroutines, servers of our own on 127.0.0.1, and a client.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/doorbell.hpp"
#include "zqv-core/http/server.hpp"

namespace zqv::http::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using detail::Doorbell;

// Polls `done` every `every` until it holds (true) or `limit` has passed.
template <class Predicate>
bool poll_until(Predicate done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

inline asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

class Loopback : public ::testing::Test {
 protected:
  // Servers cut their connections and held-back producers are let go; then
  // every task must come to its end (a task that does not is a fault, and
  // the pool is stopped so the suite can go on).
  void TearDown() override {
    servers_.clear();
    for (auto& gate : gates_) gate->ring();
    auto joined = std::async(std::launch::async, [this] { runtime_.drain(); });
    if (joined.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "work was still running after the test";
      runtime_.io_context().stop();
    }
    joined.wait();
  }

  // A gate that a producer waits on; rung once more at teardown.
  std::shared_ptr<Doorbell> gate() {
    gates_.push_back(std::make_shared<Doorbell>(executor()));
    return gates_.back();
  }

  asio::any_io_executor executor() { return runtime_.executor(); }
  asio::thread_pool& blocking_pool() { return runtime_.blocking_pool(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return async::wait_on(executor(), std::move(task));
  }

  Server& serve(Router router, ServerOptions options = {}) {
    auto server = Server::start(executor(), std::move(router), options);
    EXPECT_TRUE(server) << server.error().full_text();
    servers_.push_back(std::move(*server));
    return *servers_.back();
  }

  static std::string url(const Server& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }

  static Client make_client(ClientOptions options = {}) {
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client) << client.error().full_text();
    return std::move(*client);
  }

  template <class Predicate>
  static bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
    return poll_until(std::move(done), limit, 5ms);
  }

  static Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
  }

 private:
  async::Runtime runtime_;
  std::vector<std::unique_ptr<Server>> servers_;
  std::vector<std::shared_ptr<Doorbell>> gates_;
};

inline std::string describe(const Result<std::optional<std::string>>& piece) {
  if (!piece) return "<error: " + piece.error().full_text() + ">";
  return *piece ? **piece : "<end>";
}

// Streams `pieces`; before each piece but the first it waits for `gate`.
inline asio::awaitable<void> produce(PipeWriter writer, std::vector<std::string> pieces,
                                     std::shared_ptr<Doorbell> gate) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && gate) co_await gate->wait();
    if (!co_await writer.write(pieces[i])) co_return;
  }
}

// A handler that answers with `pieces` as a chunked body (or an event stream).
inline Handler streaming(std::vector<std::string> pieces, std::shared_ptr<Doorbell> gate = nullptr,
                         bool events = false) {
  return [pieces, gate, events](ServerRequest) -> asio::awaitable<ServerResponse> {
    auto executor = co_await asio::this_coro::executor;
    Pipe pipe = make_pipe(executor);
    asio::co_spawn(executor, produce(std::move(pipe.writer), pieces, gate), asio::detached);
    co_return events ? ServerResponse::event_stream(std::move(pipe.reader))
                     : ServerResponse::streamed(200, std::move(pipe.reader), "text/plain");
  };
}

// A handler that answers only after longer than any test waits.
inline Handler stalled() {
  return [](ServerRequest) -> asio::awaitable<ServerResponse> {
    co_await sleep(30s);
    co_return ServerResponse::text(200, "late");
  };
}

}  // namespace zqv::http::testing
