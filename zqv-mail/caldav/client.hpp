#pragma once
// A CalDAV client signed in as one account: PROPFIND and REPORT requests with
// their multistatus answers read as a stream (cut at 32 MiB) into an element
// tree. Credentials go only where the calendar address allows (https, its
// host or its registrable domain); redirects and hrefs that lead elsewhere
// are refused, never followed with the credentials.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-mail/caldav/multistatus.hpp"

namespace zqv::mail::caldav {

inline constexpr std::size_t kMaxBodyBytes = 32u << 20;
inline constexpr int kMaxRedirects = 5;

// An OAuth access token shared by every request of one client.
class TokenCell {
 public:
  explicit TokenCell(std::string token) : token_(std::move(token)) {}
  std::string get() const {
    std::shared_lock lock(mutex_);
    return token_;
  }
  void set(std::string token) {
    std::unique_lock lock(mutex_);
    token_ = std::move(token);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string token_;
};

struct Credentials {
  std::string user;
  std::variant<std::string, std::shared_ptr<TokenCell>> secret;  // a password, or a bearer token
};

// A request's failure in its debug form: "BadStatusCode(404)", "Xml(...)",
// "Request(...)", "InvalidInput(...)", "InvalidResponse(...)".
struct Error {
  std::string kind;
  std::string detail;
  std::string debug() const { return kind + "(" + detail + ")"; }
};

template <class T>
using Outcome = std::variant<T, Error>;

class Client {
 public:
  // `http` is shared by the client's requests; `home` is the calendar
  // address whose domain the credentials stay in.
  Client(url::Url home, std::string base, Credentials credentials, std::shared_ptr<http::Client> http);

  const std::string& base() const { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }
  const url::Url& home() const { return home_; }

  // An href or path of an answer as an absolute URL on the base's origin;
  // none when it can't be read.
  std::optional<std::string> absolute(std::string_view href) const;
  // Whether the credentials may go to that URL.
  bool may_send_to(std::string_view absolute_url) const;

  async::Task<Outcome<std::vector<Response>>> propfind(std::string_view href, int depth, std::string body);
  async::Task<Outcome<std::vector<Response>>> report(std::string_view href, int depth, std::string body);
  // The status and the DAV header of an OPTIONS request.
  async::Task<Outcome<std::pair<int, std::string>>> options(std::string_view href);
  // A GET without following redirects: the status and the Location header.
  async::Task<Outcome<std::pair<int, std::string>>> probe(std::string_view href);

 private:
  async::Task<Outcome<std::vector<Response>>> multistatus(std::string method, std::string_view href, int depth,
                                                          std::string body);
  http::Request request(std::string method, std::string url) const;

  url::Url home_;
  std::string base_;
  Credentials credentials_;
  std::shared_ptr<http::Client> http_;
};

// The path of a URL text ("/" when it has none); the text itself when it is
// a path already.
std::string path_of(std::string_view href);

}  // namespace zqv::mail::caldav
