#pragma once
// Telegram updates turned into the lines the hub reads: commands, messages
// (their files fetched by the poller), button presses; albums joined into
// one message; and the bot's command menus.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-gateway/telegram_records.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::gateway::telegram {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kAlbumQuiet{1500};

wire::ChatRef telegram_chat_ref(std::string_view account, const Chat& chat);
wire::Sender telegram_sender(const User& user);

// "/new", "/Status@this_bot", "/start CODE"...; none for any other text.
std::optional<wire::Command> parse_telegram_command(std::string_view text, std::string_view bot_username);

// A button press as the hub's callback: the data "token:choice" from a
// message's button; none without a message, data or colon.
std::optional<wire::Callback> telegram_callback(std::string_view account, const CallbackQuery& query);

// Of the photo sizes within `limit`, the largest by area (the later of
// equals); none when no size qualifies.
std::optional<std::size_t> choose_photo_size(const std::vector<PhotoSize>& sizes, std::uint64_t limit);

// The unsupported kinds a message carries besides its text and files.
std::vector<std::string> presence_kinds(const Message& message);

// Pieces of one album that arrive as separate messages, joined into one
// message that leaves once 1.5 seconds pass without a new piece.
class AlbumBuffer {
 public:
  // The message to send now (one without an album), or nothing.
  std::optional<wire::Inbound> collect(const std::optional<std::string>& group, wire::Inbound message,
                                       Clock::time_point now);
  std::vector<wire::Inbound> take_due(Clock::time_point now);
  bool empty() const { return pending_.empty(); }

 private:
  std::map<std::string, std::pair<wire::Inbound, Clock::time_point>> pending_;
};

struct CommandMenu {
  std::vector<std::pair<std::string, std::string>> commands;  // command, description
  std::optional<std::string> language;
};

// The default menu, then "ja", "ko" and "zh" when the texts hold them.
std::vector<CommandMenu> telegram_command_menus(const wire::Strings& strings, const std::optional<std::string>& lang);

}  // namespace zqv::gateway::telegram
