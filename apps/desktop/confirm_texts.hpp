#pragma once
// The texts of the confirmation boxes the app shows before it does something
// whose effects reach beyond itself. Pure: language in, title, body and OK
// label out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-runtime/manager/confirmation.hpp"

namespace zqv::desktop {

struct ConfirmTexts {
  std::string title;
  std::string body;
  std::string ok;
};

// The runtime's questions, worded by type: each alternative has its texts,
// so a question the runtime adds or changes doesn't build until it is worded.
ConfirmTexts confirm_texts(std::string_view lang, const runtime::Confirmation& question);

// "250 MB" below 1,000,000,000 bytes (nearest whole megabyte), else "1.5 GB".
std::string download_size_text(std::uint64_t bytes);

// Each place as shown: a host name as it is, this computer as "this computer (port N)".
std::vector<std::string> confirm_place_texts(std::string_view lang, const std::vector<runtime::Place>& places);

// How a chat channel is named to people: "slack" is "Slack", "telegram" is
// "Telegram", any other name as it is.
std::string channel_display_name(std::string_view channel);

// Asking whether to connect a chat channel.
ConfirmTexts channel_prompt_texts(std::string_view lang, std::string_view channel);
// The same prompt for a key family "<prefix>.title|body|ok", all with {channel}.
ConfirmTexts prefix_prompt_texts(std::string_view lang, std::string_view prefix, std::string_view channel);

}  // namespace zqv::desktop
