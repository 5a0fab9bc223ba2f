#pragma once
// The Telegram Bot API calls of one bot: JSON calls, multipart uploads and
// file downloads. One client serves every task of the Telegram channel. It
// never retries, waits or logs: the poller and the deliveries decide.
//
// The bot token is part of every method address, so no error text ever
// carries an address.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-gateway/chat_error.hpp"
#include "zqv-gateway/telegram_records.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::gateway::telegram {

inline constexpr std::uint64_t kDownloadLimit = 20971520;

// One file part of an upload; the bytes are borrowed for the call.
struct UploadFile {
  std::string part;
  std::string file_name;
  std::string mime;
  std::string_view bytes;
};

struct Multipart {
  std::string boundary;
  std::string body;
};

// The upload body: the parameters' members as text parts in key order, then
// the files, every line ended by CR LF, under a fresh random boundary.
Multipart multipart_body(const json::Value& params, const std::vector<UploadFile>& files);

// A chat text as "chat_id": a number when it is a whole signed 64-bit
// decimal, else the text itself.
json::Value parse_telegram_chat_id(std::string_view chat);

// Images as upload parts: photo0, photo1... named image-1.jpg, image-2.png...
std::vector<UploadFile> image_upload_files(const std::vector<wire::Media>& images);

struct TelegramTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds call{30000};  // plus a long poll's own "timeout"
  std::chrono::milliseconds upload{120000};
  std::chrono::milliseconds download{120000};
};

// A JSON call's time limit: the "timeout" parameter (a whole number of
// seconds, not negative) on top of the call's own.
std::chrono::milliseconds call_timeout(const json::Value& params, std::chrono::milliseconds base);

class TelegramClient {
 public:
  // Fails only when the HTTP client can't be built. `test_ca_file`: a PEM
  // file of roots in place of the system's, for tests against a server
  // with a certificate of their own.
  static Result<std::shared_ptr<TelegramClient>> create(std::string base, std::string token,
                                                        TelegramTimeouts timeouts = {}, std::string test_ca_file = {});

  // "<base>/bot<token>/<method>".
  std::string method_url(std::string_view method) const;

  // A JSON call whose "result" reads as `R` (json::Value for results nobody reads).
  template <class R>
  async::Task<Outcome<R>> call(std::string_view method, json::Value params) {
    Outcome<std::string> body = co_await post_json(method, std::move(params));
    if (auto* error = std::get_if<ChatApiError>(&body)) co_return std::move(*error);
    co_return telegram_outcome<R>(method, std::get<std::string>(body));
  }

  // The reply's body as it came: only a failure to get it is an error here
  // (getUpdates reads its result update by update).
  async::Task<Outcome<std::string>> post_json(std::string_view method, json::Value params);

  async::Task<Done> upload(std::string_view method, json::Value params, const std::vector<UploadFile>& files);

  // The new message's id.
  async::Task<Outcome<std::int64_t>> send_message(std::string_view chat, std::string_view text, bool html,
                                                  std::optional<json::Value> markup = std::nullopt);
  async::Task<Done> edit_message_text(std::string_view chat, std::int64_t message_id, std::string_view text, bool html,
                                      std::optional<json::Value> markup = std::nullopt);
  // sendPhoto for one image, one sendMediaGroup for more.
  async::Task<Done> send_images(std::string_view chat, const std::vector<wire::Media>& images);
  async::Task<Done> send_document(std::string_view chat, std::string_view bytes, std::string_view mime,
                                  std::string_view file_name);
  // The file's bytes, never more than `limit` held.
  async::Task<Outcome<std::string>> download_file(std::string_view file_id, std::uint64_t limit);

  // Ends every transfer in flight (they fail as cancelled).
  void shutdown() { http_.shutdown(); }

 private:
  TelegramClient(std::string base, std::string token, TelegramTimeouts timeouts, http::Client http)
      : base_(std::move(base)), token_(std::move(token)), timeouts_(timeouts), http_(std::move(http)) {}

  // A JSON call whose body is already written.
  async::Task<Outcome<std::string>> post_body(std::string_view method, std::string body,
                                              std::chrono::milliseconds timeout);
  // Sends the request and gives the whole body, whatever the status.
  async::Task<Outcome<std::string>> execute(std::string_view method, http::Request request);
  ChatApiError transport_error(std::string_view method, const Error& failure) const;

  std::string base_;
  std::string token_;
  TelegramTimeouts timeouts_;
  http::Client http_;
};

}  // namespace zqv::gateway::telegram
