#pragma once
// The chat page's values and checks, without any I/O: token forms, the
// credential entry names, the pairing command, link and QR code, and the
// snapshot and links values the page reads.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-hub/gateway_service.hpp"

namespace zqv::desktop {

// A chat app as the Chats page shows it: the state, detail and bot name
// only once its connection has reported.
struct ChannelView {
  bool configured = false;
  bool resume_desktop = true;
  std::optional<wire::ChannelState> state;
  std::optional<std::string> detail;
  std::optional<std::string> bot;
};
inline json::Fields<ChannelView> describe(json::Tag<ChannelView>) {
  return json::Fields<ChannelView>("ChannelView")
      .req("configured", &ChannelView::configured)
      .req("resumeDesktop", &ChannelView::resume_desktop)
      .opt("state", &ChannelView::state, json::omit_none)
      .opt("detail", &ChannelView::detail, json::omit_none)
      .opt("bot", &ChannelView::bot, json::omit_none);
}

struct GatewayChannels {
  ChannelView slack;
  ChannelView telegram;
};
inline json::Fields<GatewayChannels> describe(json::Tag<GatewayChannels>) {
  return json::Fields<GatewayChannels>("GatewayChannels")
      .req("slack", &GatewayChannels::slack)
      .req("telegram", &GatewayChannels::telegram);
}

// The chat apps and the people paired with them.
struct GatewaySnapshot {
  GatewayChannels channels;
  std::vector<hub::Owner> owners;
};
inline json::Fields<GatewaySnapshot> describe(json::Tag<GatewaySnapshot>) {
  return json::Fields<GatewaySnapshot>("GatewaySnapshot")
      .req("channels", &GatewaySnapshot::channels)
      .req("owners", &GatewaySnapshot::owners);
}

// A QR code's modules, row by row, "1" dark and "0" light, `size` a side.
struct QrCode {
  std::string modules;
  int size = 0;
};
inline json::Fields<QrCode> describe(json::Tag<QrCode>) {
  return json::Fields<QrCode>("QrCode").req("modules", &QrCode::modules).req("size", &QrCode::size);
}

// A pairing code, what to send the bot, and a link (and its QR code) where the chat app has one.
struct Pairing {
  std::string code;
  std::string command;
  std::optional<std::string> link;
  std::optional<QrCode> qr;
  int valid_for_secs = 0;
};
inline json::Fields<Pairing> describe(json::Tag<Pairing>) {
  return json::Fields<Pairing>("Pairing")
      .req("code", &Pairing::code)
      .req("command", &Pairing::command)
      .opt("link", &Pairing::link)
      .opt("qr", &Pairing::qr)
      .req("validForSecs", &Pairing::valid_for_secs);
}

// The credential entry of a channel's token: "gateway.<channel>.token".
std::string gateway_secret_entry(std::string_view channel);
// Whether the text has the form of the channel's token (a Telegram bot
// token; Slack's {"app","bot"} pair of tokens).
bool token_looks_valid(std::string_view channel, std::string_view text);
// {"app","bot"} of the two trimmed tokens, compact.
std::string slack_tokens_text(std::string_view app, std::string_view bot);

// 5 to 32 ASCII letters, digits or "_".
bool telegram_username_ok(std::string_view name);

// The message a person sends the bot to pair: "/start CODE" or "/zqv pair CODE".
std::string pairing_command(std::string_view channel, std::string_view code);
// The Telegram link that sends that message, when the bot's name is known and fit.
std::optional<std::string> pairing_link(std::string_view channel, const std::optional<std::string>& bot,
                                        std::string_view code);
// The text as a QR code at level M; none when it can't be encoded.
std::optional<QrCode> pairing_qr(std::string_view text);

GatewaySnapshot gateway_snapshot(const hub::HubSnapshot& snapshot, const std::set<std::string>& configured);

}  // namespace zqv::desktop
