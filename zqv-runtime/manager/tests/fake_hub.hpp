#pragma once
// A model hub on 127.0.0.1 for tests: the model record and file listing of
// its repositories, and their files with Range support. A file can be held
// back until the hub is dropped, so a download stays running.

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/doorbell.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::runtime::testing {

class FakeHub {
 public:
  struct Repo {
    std::string sha = "rev1";
    json::Value listing = json::Value::array();
    int model_status = 200;  // of the model record
  };

  FakeHub() : release_(std::make_shared<http::detail::Doorbell>(runtime_.executor())) {
    http::Router router;
    router.set_fallback([this](http::ServerRequest request) { return answer(std::move(request)); });
    server_ = std::move(http::Server::start(runtime_.executor(), std::move(router))).value();
  }
  // Held answers are let go while the server still stands.
  ~FakeHub() {
    release_->ring();
    server_.reset();
    runtime_.drain();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  void add_repo(const std::string& name, Repo repo) {
    std::lock_guard lock(mutex_);
    repos_[name] = std::move(repo);
  }
  // Served at "/<repo>/resolve/<sha>/<path>".
  void add_file(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
  }
  void hold_files() { hold_ = true; }
  int file_requests() const { return file_requests_; }

 private:
  static std::optional<std::pair<std::size_t, std::size_t>> range_of(const std::string& value, std::size_t size) {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(value.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || last < first || first >= size) {
      return std::nullopt;
    }
    return std::pair<std::size_t, std::size_t>(first, std::min<std::size_t>(last + 1, size));
  }

  boost::asio::awaitable<http::ServerResponse> answer(http::ServerRequest request) {
    std::unique_lock lock(mutex_);
    const std::string api = "/api/models/";
    if (request.path.starts_with(api)) {
      const std::string rest = request.path.substr(api.size());
      for (const auto& [name, repo] : repos_) {
        if (rest == name) {
          if (repo.model_status != 200) co_return http::ServerResponse::text(repo.model_status, "no");
          co_return http::ServerResponse::text(200, json::to_compact({{"sha", repo.sha}}), "application/json");
        }
        if (rest == name + "/tree/" + repo.sha && request.query == "recursive=true") {
          co_return http::ServerResponse::text(200, json::to_compact(repo.listing), "application/json");
        }
      }
      co_return http::ServerResponse::text(404, "no");
    }
    for (const auto& [path, content] : files_) {
      if (request.path != "/" + path) continue;
      ++file_requests_;
      if (hold_) {
        lock.unlock();
        // Answered at the test's end, when this hub may be gone: touch nothing of it.
        auto release = release_;
        co_await release->wait();
        co_return http::ServerResponse::text(503, "released");
      }
      const auto range = range_of(std::string(request.headers.find("Range").value_or("")), content.size());
      if (!range) co_return http::ServerResponse::text(200, content, "application/octet-stream");
      http::ServerResponse response = http::ServerResponse::text(
          206, content.substr(range->first, range->second - range->first), "application/octet-stream");
      co_return response;
    }
    co_return http::ServerResponse::text(404, "no");
  }

  async::Runtime runtime_;
  std::shared_ptr<http::detail::Doorbell> release_;
  std::unique_ptr<http::Server> server_;
  std::mutex mutex_;
  std::map<std::string, Repo> repos_;
  std::map<std::string, std::string> files_;
  std::atomic<bool> hold_ = false;
  std::atomic<int> file_requests_ = 0;
};

}  // namespace zqv::runtime::testing
