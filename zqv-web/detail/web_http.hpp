#pragma once
// The web role's one HTTP client: a browser's User-Agent, no redirects
// followed by the client (callers follow them and check each hop), 25 s per
// request and 10 s to connect, and the address guard on every address it
// connects to. A request that goes through a proxy connects only to the
// proxy, so its host's addresses are looked up and checked first and the
// proxy is asked for a tunnel to the one checked: it never looks the name up
// again itself. Calls block the calling tools-call thread; the transfers run
// on the role's own service thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/proxy_env.hpp"
#include "zqv-web/detail/search.hpp"
#include "zqv-web/guard.hpp"

namespace zqv::web {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 "
    "Safari/537.36";

struct WebHttpOptions {
  bool allow_loopback = false;
  // The loopback test origin (http://127.0.0.1:PORT) that may be connected to.
  std::optional<std::string> test_origin;
  // The lookup of a proxied request's host; unset: the system's.
  Lookup lookup;
  // Where the proxy variables are read; unset: the process's environment.
  http::Environment environment;
};

class WebHttp {
 public:
  static Result<std::shared_ptr<WebHttp>> create(WebHttpOptions options);
  ~WebHttp();

  // One POST whose body is read as a GET's is: up to `cap` bytes, its
  // content encoding undone. Fails when no head arrives.
  Result<SearchReply> post(const SearchPost& post, std::size_t cap);

  // One GET with the given headers (redirects are handed back, not
  // followed). `cap_for` sees the head and gives the body cap, or none to
  // leave the body unread (a redirect). The body is read up to the cap only,
  // its content encoding undone. Failures are the sentences of
  // `describe_http_error` or the encoding's own.
  struct Head {
    int status = 0;
    std::optional<std::string> content_type;
    std::optional<std::string> location;
    std::optional<std::string> content_encoding;
  };
  struct Page {
    Head head;
    std::string body;
    bool truncated = false;
    bool body_read = false;
  };
  using CapFor = std::function<std::optional<std::size_t>(const Head&)>;
  Result<Page> get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   const CapFor& cap_for);

  struct State;

 private:
  explicit WebHttp(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The sentence for the model about a failed request: "the site took too long
// to answer", "couldn't connect to the site (cause)", or the client's text.
std::string describe_http_error(const Error& error);

}  // namespace zqv::web
