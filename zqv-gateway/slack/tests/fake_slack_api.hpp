#pragma once
// A Slack Web API and file host on loopback for the Slack tests: each path
// answers with the replies scripted for it, one after the other (the last
// one repeats), and every request is kept. An unscripted method answers
// {"ok":false,"error":"unknown_method"}.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/http/tests/loopback_fixture.hpp"
#include "zqv-gateway/slack/client.hpp"

namespace zqv::gateway::slack {

inline const Tokens kTokens{"xapp-1-APP-secret", "xoxb-BOT-secret"};

inline std::string api_path(std::string_view method) { return "/api/" + std::string(method); }

class FakeSlackApi {
 public:
  struct Scripted {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string type = "application/json";
  };
  void ok(std::string_view method, std::string members = "") {
    reply(api_path(method), 200, R"({"ok":true)" + (members.empty() ? "" : "," + members) + "}");
  }
  void reply(std::string path, int status, std::string body, std::string type = "application/json") {
    script(std::move(path), {{status, std::move(body), {}, std::move(type)}});
  }
  void script(std::string path, std::deque<Scripted> replies) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(replies);
  }
  std::vector<http::ServerRequest> requests(std::string_view path_or_method) const {
    std::lock_guard lock(mutex_);
    std::vector<http::ServerRequest> found;
    for (const auto& request : requests_) {
      if (request.path == path_or_method || request.path == api_path(path_or_method)) found.push_back(request);
    }
    return found;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  http::Router router() {
    http::Router router;
    auto handle = [this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
      Scripted next;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto found = replies_.find(request.path);
        if (found == replies_.end() || found->second.empty()) {
          co_return http::ServerResponse::text(200, R"({"ok":false,"error":"unknown_method"})", "application/json");
        }
        next = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
      }
      http::ServerResponse response = http::ServerResponse::text(next.status, next.body, next.type);
      for (auto& [name, value] : next.headers) response.headers.set(name, value);
      co_return response;
    };
    router.add_prefix("POST", "/", handle);
    router.add_prefix("GET", "/", handle);
    return router;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> replies_;
  std::vector<http::ServerRequest> requests_;
};

// A Slack client on a fake that serves both the Web API ("/api/...") and
// the file host ("/files/...").
inline std::shared_ptr<SlackClient> fake_client(const http::Server& server, SlackTimeouts timeouts = {}) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  timeouts.connect = std::chrono::seconds(2);
  auto made = SlackClient::create(origin + "/api/", origin + "/files/", kTokens, timeouts);
  EXPECT_TRUE(made);
  return *made;
}

}  // namespace zqv::gateway::slack
