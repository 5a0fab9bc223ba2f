#pragma once
// The scripted side of a fake service on loopback, for tests: each path
// answers with the replies scripted for it, one after the other (the last one
// repeats), or with a handler of its own, and every request is kept. A path
// with neither gets the fake's reply for what it doesn't know.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/http/router.hpp"

namespace zqv::http::testing {

class ScriptedRoutes {
 public:
  struct Scripted {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string type = "application/json";
  };

  explicit ScriptedRoutes(Scripted unknown) : unknown_(std::move(unknown)) {}

  void reply(std::string path, int status, std::string body, std::string type = "application/json") {
    script(std::move(path), {{status, std::move(body), {}, std::move(type)}});
  }
  void script(std::string path, std::deque<Scripted> replies) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(replies);
  }
  // A path answered by `handler` in place of scripted replies.
  void handle(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(path)] = std::move(handler);
  }
  // Forgets the requests, every scripted reply and every handler.
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    replies_.clear();
    handlers_.clear();
  }
  std::vector<ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Router router() {
    Router router;
    auto answer = [this](ServerRequest request) -> boost::asio::awaitable<ServerResponse> {
      Handler handler;
      Scripted next;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto custom = handlers_.find(request.path); custom != handlers_.end()) {
          handler = custom->second;
        } else if (auto found = replies_.find(request.path); found != replies_.end() && !found->second.empty()) {
          next = found->second.front();
          if (found->second.size() > 1) found->second.pop_front();
        } else {
          next = unknown_;
        }
      }
      if (handler) co_return co_await handler(std::move(request));
      ServerResponse response = ServerResponse::text(next.status, next.body, next.type);
      for (auto& [name, value] : next.headers) response.headers.set(name, value);
      co_return response;
    };
    router.add_prefix("POST", "/", answer);
    router.add_prefix("GET", "/", answer);
    return router;
  }

 private:
  const Scripted unknown_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Scripted>> replies_;
  std::map<std::string, Handler> handlers_;
  std::vector<ServerRequest> requests_;
};

}  // namespace zqv::http::testing
