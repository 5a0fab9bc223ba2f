#pragma once
// A Bot API on loopback for the Telegram tests: each path answers with the
// replies scripted for it, one after the other (the last one repeats), and
// every request is kept.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zqv-core/http/tests/loopback_fixture.hpp"

namespace zqv::gateway::telegram {

inline constexpr std::string_view kToken = "123456:SECRET-token";

inline std::string method_path(std::string_view method) {
  return "/bot" + std::string(kToken) + "/" + std::string(method);
}

class FakeBotApi {
 public:
  struct Scripted {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  void reply(std::string path, int status, std::string body, std::string type = "application/json") {
    script(std::move(path), {{status, std::move(body), std::move(type)}});
  }
  void script(std::string path, std::deque<Scripted> replies) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(replies);
  }
  // A path answered by `handler` in place of scripted replies.
  void handle(std::string path, http::Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(path)] = std::move(handler);
  }
  // Forgets the requests and every scripted reply.
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    replies_.clear();
    handlers_.clear();
  }
  std::vector<http::ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<http::ServerRequest> requests(std::string_view method) const {
    std::vector<http::ServerRequest> found;
    for (auto& request : requests()) {
      if (request.path == method_path(method)) found.push_back(request);
    }
    return found;
  }
  http::Router router() {
    http::Router router;
    auto handle = [this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
      http::Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto custom = handlers_.find(request.path); custom != handlers_.end()) handler = custom->second;
      }
      if (handler) co_return co_await handler(std::move(request));
      std::lock_guard lock(mutex_);
      auto found = replies_.find(request.path);
      if (found == replies_.end() || found->second.empty()) {
        co_return http::ServerResponse::text(404, R"({"ok":false,"error_code":404,"description":"Not Found"})");
      }
      Scripted next = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      co_return http::ServerResponse::text(next.status, next.body, next.type);
    };
    router.add_prefix("POST", "/", handle);
    router.add_prefix("GET", "/", handle);
    return router;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> replies_;
  std::vector<http::ServerRequest> requests_;
  std::map<std::string, http::Handler> handlers_;
};

}  // namespace zqv::gateway::telegram
