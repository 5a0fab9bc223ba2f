#pragma once
// The fetch tool with a proxy set, for the rebinding tests: a page on
// 127.0.0.1 stands for this computer's own services, and a proxy
// (scripts/fixtures/fake-proxy.py) takes the names and addresses it is
// told of to that page, as a proxy whose own lookups were rebound would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-web/detail/fetch.hpp"
#include "zqv-web/detail/web_http.hpp"

namespace zqv::web::test {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProxiedFetch : public ::testing::Test {
 protected:
  // Starts the page, and the proxy with the hosts (names or addresses,
  // each with the page's port) that its own lookups take to the page.
  void start(const std::vector<std::string>& to_the_page) {
    http::Router router;
    router.add_prefix("GET", "/", [this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request.path + " for " + std::string(request.headers.find("Host").value_or("")));
      }
      co_return http::ServerResponse::text(200, "The page of " + request.path, "text/plain");
    });
    Result<std::unique_ptr<http::Server>> started = http::Server::start(runtime_.executor(), std::move(router));
    ASSERT_TRUE(started);
    page_ = std::move(*started);
    port_ = std::to_string(page_->port());
    json::Value routes = json::Value::object();
    for (const std::string& host : to_the_page) routes[host + ":" + port_] = page_->port();
    proxy_.emplace(std::filesystem::path(ZQV_FIXTURES_DIR) / "fake-proxy.py", dir_.path(),
                   std::vector<std::string>{log_.string(), json::to_compact(routes)});
    ASSERT_TRUE(proxy_->ready());
  }
  ~ProxiedFetch() override {
    page_.reset();
    runtime_.drain();
  }

  // The fetch tool's answer for `address` with these proxy variables;
  // `lookup` is the guard's (unset: the system's).
  ToolOutput fetch(std::map<std::string, std::string> variables, const std::string& address, Lookup lookup = {}) {
    WebHttpOptions options;
    options.environment = [variables = std::move(variables)](const char* name) -> const char* {
      const auto it = variables.find(name);
      return it == variables.end() ? nullptr : it->second.c_str();
    };
    options.lookup = std::move(lookup);
    FetchContext context;
    context.http = *WebHttp::create(std::move(options));
    context.workspace = dir_.path() / "workspace";
    context.cache = std::make_shared<PageCache>();
    return fetch_page(context, address, 0, false);
  }
  std::map<std::string, std::string> proxy_variables() const {
    return {{"http_proxy", proxy_->origin()}, {"https_proxy", proxy_->origin()}};
  }
  std::string page(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + port_ + path;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string proxy_log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  async::Runtime runtime_;
  zqv::test::TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "proxy.log";
  std::unique_ptr<http::Server> page_;
  std::string port_;
  std::optional<zqv::test::FixtureServer> proxy_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace zqv::web::test
