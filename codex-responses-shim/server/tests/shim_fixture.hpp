#pragma once
// The shim on loopback in front of a scripted upstream of our own, with a
// client: for tests of whole requests.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codex-responses-shim/server/shim.hpp"
#include "codex-responses-shim/server/tests/manual_clock.hpp"
#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/http/tests/loopback_fixture.hpp"

namespace zqv::shim::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline constexpr std::string_view test_key = "shim-test-key";

// An upstream whose answers the test scripts; it records every request.
struct ScriptedUpstream {
  using Script = std::function<http::ServerResponse(const http::ServerRequest&)>;

  std::mutex mutex;
  std::vector<http::ServerRequest> requests;
  Script script = [](const http::ServerRequest&) { return http::ServerResponse::text(500, "no script"); };
  // A stream the test feeds by hand (see open_stream).
  std::optional<http::PipeWriter> writer;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  http::ServerRequest request(std::size_t i) {
    std::lock_guard lock(mutex);
    return requests.at(i);
  }
};

inline http::ServerResponse json_reply(int status, std::string body) {
  http::ServerResponse response;
  response.status = status;
  response.headers.set("content-type", "application/json");
  response.body = std::move(body);
  return response;
}

inline http::ServerResponse sse_reply_of(std::string events) {
  http::ServerResponse response;
  response.headers.set("content-type", "text/event-stream");
  response.body = std::move(events);
  return response;
}

class ShimLoopback : public ::testing::Test {
 protected:
  // Winds everything down while the runtime still runs: a reply still waiting
  // on its upstream keeps the shim's state (and its HTTP client's thread)
  // alive, which must not outlive the runtime whose executor it holds.
  void TearDown() override {
    end_stream();
    if (shim_) {
      std::weak_ptr<ShimState> state = shim_->state;
      shim_.reset();
      EXPECT_TRUE(eventually([&] { return state.expired(); }, 10s)) << "the shim's state outlived its server";
    }
    if (upstream_server_) run(upstream_server_->stop(1s));
    upstream_server_.reset();
    runtime_.stop();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return async::wait_on(runtime_.executor(), std::move(task));
  }

  // Starts the scripted upstream and returns its address.
  std::string start_upstream() {
    http::Router router;
    auto upstream = upstream_;
    router.set_fallback([upstream](http::ServerRequest request) -> async::Task<http::ServerResponse> {
      ScriptedUpstream::Script script;
      {
        std::lock_guard lock(upstream->mutex);
        upstream->requests.push_back(request);
        script = upstream->script;
      }
      co_return script(request);
    });
    auto server = http::Server::start(runtime_.executor(), std::move(router));
    EXPECT_TRUE(server);
    upstream_server_ = std::move(*server);
    return "http://127.0.0.1:" + std::to_string(upstream_server_->port());
  }

  // Makes the next upstream answer a stream the test writes with feed().
  void open_stream() {
    upstream_->script = [this](const http::ServerRequest&) {
      http::Pipe pipe = http::make_pipe(runtime_.executor());
      {
        // feed() waits for the writer on the test's thread.
        std::lock_guard lock(upstream_->mutex);
        upstream_->writer.emplace(std::move(pipe.writer));
      }
      return http::ServerResponse::event_stream(std::move(pipe.reader));
    };
  }
  bool feed(std::string bytes) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(upstream_->mutex);
      return upstream_->writer.has_value();
    }));
    return run(upstream_->writer->write(std::move(bytes)));
  }
  void end_stream() {
    std::lock_guard lock(upstream_->mutex);
    upstream_->writer.reset();
  }

  // A shim whose one local route answers with a stream the test feeds.
  void start_streaming_shim() {
    std::string upstream = start_upstream();
    open_stream();
    ShimConfig config;
    config.local_upstream = local_route(upstream, 1);
    start_shim(std::move(config));
  }

  void start_shim(ShimConfig config = {}) {
    if (!config.shim_key) config.shim_key = std::string(test_key);
    if (!config.clock) config.clock = clock_;
    auto started = shim::start_shim(runtime_.executor(), std::move(config));
    ASSERT_TRUE(started) << started.error().full_text();
    shim_ = std::make_unique<RunningShim>(std::move(*started));
  }
  ShimState& state() { return *shim_->state; }

  http::Request post(std::string body, std::string path = "/v1/responses") {
    http::Request request;
    request.method = "POST";
    request.url = shim_->base_url() + path;
    request.headers.set("authorization", "Bearer " + std::string(test_key), true);
    request.headers.set("content-type", "application/json");
    request.body = std::move(body);
    return request;
  }
  // The status of a POST whose target goes to the shim byte for byte (our
  // client would resolve its dot segments first).
  int raw_post_status(std::string_view target) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), shim_->port});
    const std::string request = "POST " + std::string(target) +
                                " HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: Bearer " + std::string(test_key) +
                                "\r\ncontent-length: 2\r\nconnection: close\r\n\r\n{}";
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
  }
  http::Response fetch(http::Request request) {
    auto response = run(client_.fetch(std::move(request)));
    EXPECT_TRUE(response) << response.error().full_text();
    return response ? std::move(*response) : http::Response{};
  }
  http::ResponseStream open(http::Request request) {
    auto stream = run(client_.open(std::move(request)));
    EXPECT_TRUE(stream) << stream.error().full_text();
    return std::move(*stream);
  }
  // Reads pieces until `text` has arrived in all; returns everything read.
  std::string read_until(http::ResponseStream& stream, std::string_view text, std::string sofar = {}) {
    while (sofar.find(text) == std::string::npos) {
      auto piece = run(stream.next());
      if (!piece || !*piece) break;
      sofar += **piece;
    }
    return sofar;
  }

  template <class Predicate>
  static bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
    return http::testing::poll_until(std::move(done), limit, 2ms);
  }

  static ShimRoute route_to(std::string url, std::string alias, Dialect dialect) {
    ShimRoute route;
    route.base_url = std::move(url);
    route.models = {RouteModel{std::nullopt, std::move(alias), "upstream-model"}};
    route.dialect = dialect;
    route.slots = 1;
    return route;
  }
  static ShimRoute local_route(std::string url, std::uint32_t slots) {
    ShimRoute route = route_to(std::move(url), "zqv-precise", Dialect::responses);
    route.queue_slots = slots;
    route.slots = slots;
    route.context_tokens = 32768;
    return route;
  }

  async::Runtime runtime_;
  std::shared_ptr<ScriptedUpstream> upstream_ = std::make_shared<ScriptedUpstream>();
  std::unique_ptr<http::Server> upstream_server_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<RunningShim> shim_;
  http::Client client_ = *http::Client::create();
};

inline std::string user_request(std::string model, bool stream, std::string text = "hi") {
  return R"({"model": ")" + model + R"(", "stream": )" + (stream ? "true" : "false") +
         R"(, "prompt_cache_key": "conv-1", "input": [{"type": "message", "role": "user", "content": ")" + text +
         R"("}]})";
}

// A short chat-completions stream as llama-server sends it.
inline std::string chat_chunks(std::string text) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"" + text +
         "\"},\"finish_reason\":null}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
         "\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2}}\n\n"
         "data: [DONE]\n\n";
}

}  // namespace zqv::shim::testing
