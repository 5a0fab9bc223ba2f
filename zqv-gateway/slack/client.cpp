#include "zqv-gateway/slack/client.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include "zqv-core/url/form.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::gateway::slack {
namespace {

constexpr int kDownloadRedirects = 5;

http::Request bearer_request(std::string method, std::string url, std::string_view token,
                             std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer " + std::string(token), /*sensitive=*/true);
  request.timeouts.overall = timeout;
  return request;
}

Done done_of(Outcome<json::Value> outcome) {
  if (auto* error = std::get_if<ChatApiError>(&outcome)) return std::move(*error);
  return std::nullopt;
}

}  // namespace

std::optional<Tokens> parse_slack_tokens(std::string_view secret) {
  Result<Tokens> tokens = json::read<Tokens>(secret);
  if (!tokens || !tokens->app.starts_with(wire::kSlackAppTokenPrefix) ||
      !tokens->bot.starts_with(wire::kSlackBotTokenPrefix))
    return std::nullopt;
  return std::move(*tokens);
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view digits = *header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seconds;
}

Outcome<json::Value> slack_reply_outcome(std::string_view method, std::string_view body) {
  Result<json::Value> reply = json::parse(body);
  if (!reply) return ChatApiError::unexpected_reply(ChatService::Slack, method);
  if (reply->is_object()) {
    auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return std::move(*reply);
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) {
      return ChatApiError::refused(ChatService::Slack, method, error->get<std::string>());
    }
  }
  return ChatApiError::refused(ChatService::Slack, method, "unknown");
}

Result<std::shared_ptr<SlackClient>> SlackClient::create(std::string api_base, std::string files_base, Tokens tokens,
                                                         SlackTimeouts timeouts) {
  while (api_base.ends_with('/')) api_base.pop_back();
  http::ClientOptions options;
  options.timeouts.connect = timeouts.connect;
  ZQV_TRY(http::Client http, http::Client::create(std::move(options)));
  return std::shared_ptr<SlackClient>(
      new SlackClient(std::move(api_base), std::move(files_base), std::move(tokens), timeouts, std::move(http)));
}

async::Task<Outcome<json::Value>> SlackClient::call_value(std::string_view token, std::string_view method, Form form) {
  http::Request request = bearer_request("POST", api_base_ + "/" + std::string(method), token, timeouts_.call);
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = url::form_body(form);
  Result<http::ResponseStream> response = co_await http_.open(std::move(request));
  if (!response) co_return api_error_from_http(ChatService::Slack, method, response.error().full_text());
  if (response->status() == 429) {
    // A rate limit's body is never read: only the header counts.
    co_return ChatApiError::refused(ChatService::Slack, method, "ratelimited",
                                    parse_retry_after(response->headers().find("retry-after")));
  }
  Result<std::string> body = co_await response->read_all();
  if (!body) co_return ChatApiError::unexpected_reply(ChatService::Slack, method);
  co_return slack_reply_outcome(method, *body);
}

async::Task<Outcome<std::string>> SlackClient::post_message(std::string channel, std::string text,
                                                            std::optional<json::Value> blocks) {
  Form form{{"channel", std::move(channel)}, {"text", std::move(text)}, {"unfurl_links", "false"}};
  if (blocks) form.emplace_back("blocks", json::to_compact(*blocks));
  Outcome<Posted> posted = co_await call<Posted>("chat.postMessage", std::move(form));
  if (auto* error = std::get_if<ChatApiError>(&posted)) co_return std::move(*error);
  co_return std::move(std::get<Posted>(posted).ts);
}

async::Task<Done> SlackClient::update_message(std::string channel, std::string ts, std::string text,
                                              std::optional<json::Value> blocks) {
  Form form{{"channel", std::move(channel)},
            {"ts", std::move(ts)},
            {"text", std::move(text)},
            {"blocks", blocks ? json::to_compact(*blocks) : std::string("[]")}};
  Outcome<json::Value> updated = co_await call<json::Value>("chat.update", std::move(form));
  co_return done_of(std::move(updated));
}

async::Task<Done> SlackClient::delete_message(std::string channel, std::string ts) {
  Form form{{"channel", std::move(channel)}, {"ts", std::move(ts)}};
  Outcome<json::Value> deleted = co_await call<json::Value>("chat.delete", std::move(form));
  co_return done_of(std::move(deleted));
}

async::Task<Done> SlackClient::upload_file(std::string channel, std::string file_name, std::string_view bytes) {
  Form reserve{{"filename", file_name}, {"length", std::to_string(bytes.size())}};
  Outcome<Target> target = co_await call<Target>("files.getUploadURLExternal", std::move(reserve));
  if (auto* error = std::get_if<ChatApiError>(&target)) co_return std::move(*error);
  Target& to = std::get<Target>(target);

  // The upload address carries its own authority: no token goes with it.
  http::Request request;
  request.method = "POST";
  request.url = to.upload_url;
  request.body = std::string(bytes);
  request.timeouts.overall = timeouts_.transfer;
  Result<http::Response> sent = co_await http_.fetch(std::move(request));
  if (!sent) co_return api_error_from_http(ChatService::Slack, "upload", sent.error().full_text());
  if (sent->status < 200 || sent->status > 299) {
    co_return ChatApiError::refused(ChatService::Slack, "upload", std::to_string(sent->status));
  }

  json::Value file = json::Value::object();
  file["id"] = to.file_id;
  file["title"] = std::move(file_name);
  // "id" must come before "title", and the JSON object sorts its keys.
  std::string files =
      R"([{"id":)" + json::to_compact(file["id"]) + R"(,"title":)" + json::to_compact(file["title"]) + "}]";
  Form complete{{"files", std::move(files)}, {"channel_id", std::move(channel)}};
  Outcome<json::Value> completed = co_await call<json::Value>("files.completeUploadExternal", std::move(complete));
  co_return done_of(std::move(completed));
}

async::Task<Outcome<std::string>> SlackClient::download(std::string url, std::uint64_t limit) {
  // The bot token goes to Slack's file host and nowhere else: the host may
  // move a file within its own origin, but a redirect elsewhere is not
  // followed at all and ends as that status.
  if (!url.starts_with(files_base_)) {
    co_return ChatApiError::refused(ChatService::Slack, "download", "notSlacksFile");
  }
  http::Request request = bearer_request("GET", std::move(url), tokens_.bot, timeouts_.transfer);
  request.redirects = http::RedirectPolicy::within_origin(kDownloadRedirects);
  Result<http::ResponseStream> response = co_await http_.open(std::move(request));
  if (!response) co_return api_error_from_http(ChatService::Slack, "download", response.error().full_text());
  if (response->status() < 200 || response->status() > 299) {
    co_return ChatApiError::refused(ChatService::Slack, "download", std::to_string(response->status()));
  }
  if (auto length = response->headers().find("content-length")) {
    std::uint64_t announced = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (error == std::errc() && end == length->data() + length->size() && announced > limit) {
      co_return ChatApiError::too_large(ChatService::Slack, limit);
    }
  }
  std::string bytes;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await response->next();
    if (!piece) co_return api_error_from_http(ChatService::Slack, "download", piece.error().full_text());
    if (!*piece) break;
    if (bytes.size() + (*piece)->size() > limit) co_return ChatApiError::too_large(ChatService::Slack, limit);
    bytes.append(**piece);
  }
  co_return bytes;
}

async::Task<Outcome<json::Value>> SlackClient::user_info(std::string user) {
  Form form{{"user", std::move(user)}, {"include_locale", "true"}};
  Outcome<json::Value> reply = co_await call<json::Value>("users.info", std::move(form));
  co_return reply;
}

}  // namespace zqv::gateway::slack
