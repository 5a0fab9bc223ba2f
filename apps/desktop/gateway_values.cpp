/*
 * Checks and builds plain values for pairing a chat app, keeping no state between calls. Token
 * text is judged by form alone, so a token that passes may still be refused by the chat service. A
 * pairing code becomes a message to send and, for Telegram with a fit bot name, a link; any text
 * can then be drawn as a QR code. The snapshot function merges what the hub reports with the set
 * of configured channels into the shape that is serialized for the page.
 */
#include "apps/desktop/gateway_values.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "zqv-core/json/record.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::desktop {
namespace {

// Splits at the first colon: 1 to 20 digits before it, 30 to 64 letters, digits, "_" or "-" after
// it. A second colon lands in the second half and fails there.
bool telegram_token_ok(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view id = text.substr(0, colon);
  const std::string_view secret = text.substr(colon + 1);
  if (id.empty() || id.size() > 20 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return secret.size() >= 30 && secret.size() <= 64 && std::all_of(secret.begin(), secret.end(), [](char c) {
           return text::is_ascii_alnum(c) || c == '_' || c == '-';
         });
}

// A Slack token of the kind `prefix` names, then letters, digits and "-".
bool slack_token_ok(const json::Value& value, std::string_view prefix) {
  if (!value.is_string()) return false;
  const auto& token = value.get_ref<const std::string&>();
  if (token.size() < 20 || token.size() > 300 || !token.starts_with(prefix)) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return text::is_ascii_alnum(c) || c == '-'; });
}

}  // namespace

std::string gateway_secret_entry(std::string_view channel) { return "gateway." + std::string(channel) + ".token"; }

bool token_looks_valid(std::string_view channel, std::string_view text) {
  if (channel == "telegram") return telegram_token_ok(text);
  if (channel != "slack") return false;
  auto tokens = json::parse(text);
  if (!tokens || !tokens->is_object()) return false;
  // A missing member reads as null, which fails the string check, so both tokens must be present
  // and each must carry its own prefix; swapping them is refused.
  return slack_token_ok(tokens->value("app", json::Value()), wire::kSlackAppTokenPrefix) &&
         slack_token_ok(tokens->value("bot", json::Value()), wire::kSlackBotTokenPrefix);
}

std::string slack_tokens_text(std::string_view app, std::string_view bot) {
  // Written by hand to keep "app" before "bot" whatever the object's order.
  return "{\"app\":" + json::to_compact(json::Value(std::string(text::trim(app)))) +
         ",\"bot\":" + json::to_compact(json::Value(std::string(text::trim(bot)))) + "}";
}

bool telegram_username_ok(std::string_view name) {
  return name.size() >= 5 && name.size() <= 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return text::is_ascii_alnum(c) || c == '_'; });
}

std::string pairing_command(std::string_view channel, std::string_view code) {
  return (channel == "slack" ? "/zqv pair " : "/start ") + std::string(code);
}

std::optional<std::string> pairing_link(std::string_view channel, const std::optional<std::string>& bot,
                                        std::string_view code) {
  // No link is an ordinary outcome: the pairing command still works without one.
  if (channel != "telegram" || !bot) return std::nullopt;
  std::string_view name = *bot;
  while (name.starts_with('@')) name.remove_prefix(1);
  // The check runs after the leading "@" is dropped, so "@my_bot" gives "my_bot". It also keeps
  // characters that would need escaping out of the link.
  if (!telegram_username_ok(name)) return std::nullopt;
  return "https://t.me/" + std::string(name) + "?start=" + std::string(code);
}

std::optional<QrCode> pairing_qr(std::string_view text) {
  // The encoder reads up to a terminating NUL, which a string_view doesn't promise, hence the
  // copy.
  const std::string data(text);
  // Version 0 lets the encoder pick the smallest symbol that holds the text.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return std::nullopt;
  const int size = code->width;
  std::string modules;
  modules.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  // Only the lowest bit of each byte says dark or light; the others describe the module's role. A
  // symbol 21 wide gives 441 characters.
  for (int i = 0; i < size * size; ++i) modules += (code->data[i] & 1) ? '1' : '0';
  return QrCode{std::move(modules), size};
}

GatewaySnapshot gateway_snapshot(const hub::HubSnapshot& snapshot, const std::set<std::string>& configured) {
  const auto view = [&](const std::string& channel) {
    ChannelView entry;
    entry.configured = configured.contains(channel);
    entry.resume_desktop =
        std::find(snapshot.chats_only.begin(), snapshot.chats_only.end(), channel) == snapshot.chats_only.end();
    // A channel without a status leaves these three fields empty, and they are then omitted from
    // the JSON.
    if (auto status = snapshot.statuses.find(channel); status != snapshot.statuses.end()) {
      entry.state = status->second.state;
      entry.detail = status->second.detail;
      entry.bot = status->second.bot;
    }
    return entry;
  };
  // Both views have the same type, so this order must match the fields of GatewayChannels; the
  // compiler won't catch a swap.
  return {{view("slack"), view("telegram")}, snapshot.owners};
}

}  // namespace zqv::desktop
