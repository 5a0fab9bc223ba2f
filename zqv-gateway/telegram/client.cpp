#include "zqv-gateway/telegram/client.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include "zqv-core/crypto/random.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/text/replace.hpp"
#include "zqv-gateway/channel_common.hpp"

namespace zqv::gateway::telegram {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// A parameter's text in a multipart body: a string bare, anything else as compact JSON.
std::string part_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return json::to_compact(value);
}

// The body of sendMessage and editMessageText, written straight out with its
// members in the order a value writes them: building a value for every
// message and writing it out again was much of a reply's own work.
std::string text_body(std::string_view chat, std::string_view text, bool html, const std::optional<json::Value>& markup,
                      std::optional<std::int64_t> message_id = std::nullopt) {
  std::string body;
  body.reserve(text.size() + 128);
  body.append(R"({"chat_id":)");
  if (const json::Value id = parse_telegram_chat_id(chat); id.is_string()) {
    json::format::append_quoted(body, chat);
  } else {
    json::format::append_i64(body, id.get<std::int64_t>());
  }
  body.append(R"(,"link_preview_options":{"is_disabled":true})");
  if (message_id) {
    body.append(R"(,"message_id":)");
    json::format::append_i64(body, *message_id);
  }
  if (html) body.append(R"(,"parse_mode":"HTML")");
  if (markup) body.append(R"(,"reply_markup":)").append(json::to_compact(*markup));
  body.append(R"(,"text":)");
  json::format::append_quoted(body, text);
  body.push_back('}');
  return body;
}

json::Value chat_params(std::string_view chat) {
  json::Value params = json::Value::object();
  params["chat_id"] = parse_telegram_chat_id(chat);
  return params;
}

}  // namespace

Multipart multipart_body(const json::Value& params, const std::vector<UploadFile>& files) {
  Multipart out;
  out.boundary = "zqv" + crypto::random_hex(8) + crypto::random_hex(8);
  const std::string dash_boundary = "--" + out.boundary;
  std::string& body = out.body;
  if (params.is_object()) {
    // nlohmann objects keep their keys in byte order.
    for (const auto& [key, value] : params.items()) {
      body.append(dash_boundary).append(kCrlf);
      body.append("Content-Disposition: form-data; name=\"").append(key).append("\"").append(kCrlf);
      body.append(kCrlf);
      body.append(part_text(value)).append(kCrlf);
    }
  }
  for (const UploadFile& file : files) {
    body.append(dash_boundary).append(kCrlf);
    body.append("Content-Disposition: form-data; name=\"")
        .append(file.part)
        .append("\"; filename=\"")
        .append(file.file_name)
        .append("\"")
        .append(kCrlf);
    body.append("Content-Type: ").append(file.mime).append(kCrlf);
    body.append(kCrlf);
    body.append(file.bytes).append(kCrlf);
  }
  body.append(dash_boundary).append("--").append(kCrlf);
  return out;
}

json::Value parse_telegram_chat_id(std::string_view chat) {
  std::string_view digits = chat;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::string(chat);
  const std::string_view number_text = negative ? chat : digits;  // from_chars takes "-", not "+"
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  if (error != std::errc() || end != number_text.data() + number_text.size()) return std::string(chat);
  return number;
}

std::vector<UploadFile> image_upload_files(const std::vector<wire::Media>& images) {
  std::vector<UploadFile> files;
  files.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    files.push_back({"photo" + std::to_string(i),
                     "image-" + std::to_string(i + 1) + "." + std::string(image_extension(images[i].mime)),
                     images[i].mime, images[i].data.data});
  }
  return files;
}

std::chrono::milliseconds call_timeout(const json::Value& params, std::chrono::milliseconds base) {
  if (params.is_object()) {
    auto found = params.find("timeout");
    if (found != params.end() && found->is_number_integer()) {
      // Unsigned, or signed and not negative; a fraction or exponent is a float.
      if (found->is_number_unsigned()) return base + std::chrono::seconds(found->get<std::uint64_t>());
      if (const auto n = found->get<std::int64_t>(); n >= 0) return base + std::chrono::seconds(n);
    }
  }
  return base;
}

Result<std::shared_ptr<TelegramClient>> TelegramClient::create(std::string base, std::string token,
                                                               TelegramTimeouts timeouts, std::string test_ca_file) {
  while (base.ends_with('/')) base.pop_back();
  http::ClientOptions options;
  options.timeouts.connect = timeouts.connect;
  options.ca_file = std::move(test_ca_file);
  ZQV_TRY(http::Client http, http::Client::create(std::move(options)));
  return std::shared_ptr<TelegramClient>(
      new TelegramClient(std::move(base), std::move(token), timeouts, std::move(http)));
}

std::string TelegramClient::method_url(std::string_view method) const {
  std::string url = base_;
  url.append("/bot").append(token_).append("/").append(method);
  return url;
}

ChatApiError TelegramClient::transport_error(std::string_view method, const Error& failure) const {
  std::string text = failure.full_text();
  // The address carries the token: neither may reach a log or a status.
  text = text::replace_all(text, base_ + "/bot" + token_, base_);
  text = text::replace_all(text, base_ + "/file/bot" + token_, base_);
  text = text::replace_all(text, token_, "…");
  return api_error_from_http(ChatService::Telegram, method, std::move(text));
}

async::Task<Outcome<std::string>> TelegramClient::execute(std::string_view method, http::Request request) {
  Result<http::ResponseStream> response = co_await http_.open(std::move(request));
  if (!response) co_return transport_error(method, response.error());
  Result<std::string> body = co_await response->read_all();
  if (!body) co_return ChatApiError::unexpected_reply(ChatService::Telegram, method);
  co_return std::move(*body);
}

async::Task<Outcome<std::string>> TelegramClient::post_json(std::string_view method, json::Value params) {
  const std::chrono::milliseconds timeout = call_timeout(params, timeouts_.call);
  std::string body = json::to_compact(params);
  co_return co_await post_body(method, std::move(body), timeout);
}

async::Task<Outcome<std::string>> TelegramClient::post_body(std::string_view method, std::string body,
                                                            std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "POST";
  request.url = method_url(method);
  request.headers.set("Content-Type", "application/json");
  request.timeouts.overall = timeout;
  request.body = std::move(body);
  co_return co_await execute(method, std::move(request));
}

async::Task<Done> TelegramClient::upload(std::string_view method, json::Value params,
                                         const std::vector<UploadFile>& files) {
  Multipart multipart = multipart_body(params, files);
  http::Request request;
  request.method = "POST";
  request.url = method_url(method);
  request.headers.set("Content-Type", "multipart/form-data; boundary=" + multipart.boundary);
  request.timeouts.overall = timeouts_.upload;
  request.body = std::move(multipart.body);
  Outcome<std::string> body = co_await execute(method, std::move(request));
  if (auto* error = std::get_if<ChatApiError>(&body)) co_return std::move(*error);
  auto outcome = telegram_outcome<json::Value>(method, std::get<std::string>(body));
  if (auto* error = std::get_if<ChatApiError>(&outcome)) co_return std::move(*error);
  co_return std::nullopt;
}

async::Task<Outcome<std::int64_t>> TelegramClient::send_message(std::string_view chat, std::string_view text, bool html,
                                                                std::optional<json::Value> markup) {
  std::string request = text_body(chat, text, html, markup);
  Outcome<std::string> body = co_await post_body("sendMessage", std::move(request), timeouts_.call);
  if (auto* error = std::get_if<ChatApiError>(&body)) co_return std::move(*error);
  co_return read_sent_message_id(std::get<std::string>(body));
}

async::Task<Done> TelegramClient::edit_message_text(std::string_view chat, std::int64_t message_id,
                                                    std::string_view text, bool html,
                                                    std::optional<json::Value> markup) {
  std::string request = text_body(chat, text, html, markup, message_id);
  Outcome<std::string> body = co_await post_body("editMessageText", std::move(request), timeouts_.call);
  if (auto* error = std::get_if<ChatApiError>(&body)) co_return std::move(*error);
  Outcome<json::Value> edited = telegram_outcome<json::Value>("editMessageText", std::get<std::string>(body));
  if (auto* error = std::get_if<ChatApiError>(&edited)) co_return std::move(*error);
  co_return std::nullopt;
}

async::Task<Done> TelegramClient::send_images(std::string_view chat, const std::vector<wire::Media>& images) {
  std::vector<UploadFile> files = image_upload_files(images);
  json::Value params = chat_params(chat);
  if (files.size() == 1) {
    files[0].part = "photo";
    co_return co_await upload("sendPhoto", std::move(params), files);
  }
  json::Value media = json::Value::array();
  for (const UploadFile& file : files) media.push_back({{"type", "photo"}, {"media", "attach://" + file.part}});
  params["media"] = std::move(media);
  co_return co_await upload("sendMediaGroup", std::move(params), files);
}

async::Task<Done> TelegramClient::send_document(std::string_view chat, std::string_view bytes, std::string_view mime,
                                                std::string_view file_name) {
  std::vector<UploadFile> files{{"document", std::string(file_name), std::string(mime), bytes}};
  json::Value params = chat_params(chat);
  co_return co_await upload("sendDocument", std::move(params), files);
}

async::Task<Outcome<std::string>> TelegramClient::download_file(std::string_view file_id, std::uint64_t limit) {
  json::Value params = json::Value::object();
  params["file_id"] = std::string(file_id);
  Outcome<File> info = co_await call<File>("getFile", std::move(params));
  if (auto* error = std::get_if<ChatApiError>(&info)) co_return std::move(*error);
  const File& file = std::get<File>(info);
  if (file.file_size && *file.file_size > limit) co_return ChatApiError::too_large(ChatService::Telegram, limit);
  if (!file.file_path) co_return ChatApiError::unexpected_reply(ChatService::Telegram, "getFile");

  http::Request request;
  request.url = base_ + "/file/bot" + token_ + "/" + *file.file_path;
  request.timeouts.overall = timeouts_.download;
  Result<http::ResponseStream> response = co_await http_.open(std::move(request));
  if (!response) co_return transport_error("download", response.error());
  if (response->status() < 200 || response->status() > 299) {
    co_return ChatApiError::refused(ChatService::Telegram, "download", "file not available", std::nullopt,
                                    response->status());
  }
  std::string bytes;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await response->next();
    if (!piece) co_return transport_error("download", piece.error());
    if (!*piece) break;
    if (bytes.size() + (*piece)->size() > limit) co_return ChatApiError::too_large(ChatService::Telegram, limit);
    bytes.append(**piece);
  }
  co_return bytes;
}

}  // namespace zqv::gateway::telegram
