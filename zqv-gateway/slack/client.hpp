#pragma once
// The Slack Web API calls of one app: every method as a form POST with a
// bearer token, the three-step file upload, and the download of files that
// people send. One client serves every task of the Slack channel. It never
// retries, waits or logs: its callers decide.
//
// The tokens travel only in headers marked sensitive, and the bot token
// goes only to the Web API and to addresses under the file host's base.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-gateway/chat_error.hpp"

namespace zqv::gateway::slack {

// The Slack secret: the app-level token opens the socket, the bot token
// does everything else.
struct Tokens {
  std::string app;
  std::string bot;
};
inline json::Fields<Tokens> describe(json::Tag<Tokens>) {
  return json::Fields<Tokens>("Tokens").req("app", &Tokens::app).req("bot", &Tokens::bot);
}

// The secret's JSON text, accepted only when both tokens carry the prefix
// Slack gives their kind ("xapp-", "xoxb-").
std::optional<Tokens> parse_slack_tokens(std::string_view secret);

// auth.test
struct Auth {
  std::string user_id;
  std::string user;
  std::string team_id;
  std::string team;
};
inline json::Fields<Auth> describe(json::Tag<Auth>) {
  return json::Fields<Auth>("Auth")
      .req("user_id", &Auth::user_id)
      .def("user", &Auth::user)
      .req("team_id", &Auth::team_id)
      .def("team", &Auth::team);
}

// apps.connections.open
struct Opened {
  std::string url;
};
inline json::Fields<Opened> describe(json::Tag<Opened>) {
  return json::Fields<Opened>("Opened").req("url", &Opened::url);
}

// chat.postMessage
struct Posted {
  std::string ts;
};
inline json::Fields<Posted> describe(json::Tag<Posted>) {
  return json::Fields<Posted>("Posted").req("ts", &Posted::ts);
}

// files.getUploadURLExternal
struct Target {
  std::string upload_url;
  std::string file_id;
};
inline json::Fields<Target> describe(json::Tag<Target>) {
  return json::Fields<Target>("Target").req("upload_url", &Target::upload_url).req("file_id", &Target::file_id);
}

// Form pairs, sent in their order.
using Form = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint64_t kSlackFileLimit = 20971520;

// A 429's "retry-after" as whole seconds: digits with at most one leading
// "+"; anything else (a date, a fraction, a sign alone) gives none.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header);

// The outcome of a method from its reply (any status but 429): "ok" true
// gives the reply itself, anything else Slack's error code.
Outcome<json::Value> slack_reply_outcome(std::string_view method, std::string_view body);

// The reply read as the record `R` (json::Value when nobody reads it).
template <class R>
Outcome<R> slack_record(std::string_view method, Outcome<json::Value> reply) {
  if (auto* error = std::get_if<ChatApiError>(&reply)) return std::move(*error);
  if constexpr (std::is_same_v<R, json::Value>) {
    return std::move(std::get<json::Value>(reply));
  } else {
    Result<R> record = json::from_value<R>(std::get<json::Value>(reply));
    if (!record) return ChatApiError::unexpected_reply(ChatService::Slack, method);
    return std::move(*record);
  }
}

struct SlackTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds call{30000};
  std::chrono::milliseconds transfer{120000};  // uploads and downloads
};

class SlackClient {
 public:
  // Fails only when the HTTP client can't be built. The API base loses its
  // trailing slashes; the files base is kept as it is.
  static Result<std::shared_ptr<SlackClient>> create(std::string api_base, std::string files_base, Tokens tokens,
                                                     SlackTimeouts timeouts = {});

  const std::string& api_base() const { return api_base_; }
  const std::string& files_base() const { return files_base_; }
  const Tokens& tokens() const { return tokens_; }

  // `method` names a fixed method ("chat.postMessage"): errors keep it.
  template <class R>
  async::Task<Outcome<R>> call_with_token(std::string_view token, std::string_view method, Form form) {
    Outcome<json::Value> reply = co_await call_value(token, method, std::move(form));
    co_return slack_record<R>(method, std::move(reply));
  }
  template <class R>
  async::Task<Outcome<R>> call(std::string_view method, Form form) {
    return call_with_token<R>(tokens_.bot, method, std::move(form));
  }

  // The new message's ts.
  async::Task<Outcome<std::string>> post_message(std::string channel, std::string text,
                                                 std::optional<json::Value> blocks);
  // Without blocks the message keeps only its text.
  async::Task<Done> update_message(std::string channel, std::string ts, std::string text,
                                   std::optional<json::Value> blocks);
  async::Task<Done> delete_message(std::string channel, std::string ts);
  // Reserves the upload, sends the bytes, then shares the file into `channel`.
  async::Task<Done> upload_file(std::string channel, std::string file_name, std::string_view bytes);
  // A file under the files base, never more than `limit` bytes held.
  async::Task<Outcome<std::string>> download(std::string url, std::uint64_t limit);
  async::Task<Outcome<json::Value>> user_info(std::string user);

  // Ends every transfer in flight (they fail as cancelled).
  void shutdown() { http_.shutdown(); }

 private:
  SlackClient(std::string api_base, std::string files_base, Tokens tokens, SlackTimeouts timeouts, http::Client http)
      : api_base_(std::move(api_base)),
        files_base_(std::move(files_base)),
        tokens_(std::move(tokens)),
        timeouts_(timeouts),
        http_(std::move(http)) {}

  async::Task<Outcome<json::Value>> call_value(std::string_view token, std::string_view method, Form form);

  std::string api_base_;
  std::string files_base_;
  Tokens tokens_;
  SlackTimeouts timeouts_;
  http::Client http_;
};

}  // namespace zqv::gateway::slack
