#pragma once
// The texts of the confirmation boxes the app shows before it does something
// whose effects reach beyond itself. Pure: language in, title, body and OK
// label out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zqv::desktop {

struct ConfirmTexts {
  std::string title;
  std::string body;
  std::string ok;
};

// What the runtime asks the user before it goes on.
struct ConfirmEndpoint {
  std::string origin;
};
struct ConfirmDelete {
  std::string name;
};
struct ConfirmModelsDir {
  std::string path;
  bool read_only = false;  // the folder serves the models it holds; downloads can't go there
};
struct ConfirmMcpServer {
  std::string name;
  std::string runs;
};
struct ConfirmDeleteSkill {
  std::string name;
};

// Where a sandboxed tool may connect: a host name, or this computer on a port.
struct ThisComputer {
  std::uint16_t port;
};
using Place = std::variant<std::string, ThisComputer>;

struct AddOnDownload {
  std::string what;
  std::string from;
  std::uint64_t size = 0;  // bytes
};

struct ConfirmAddOnItem {
  std::string name;
  std::string publisher;
  std::optional<std::string> host;
  std::optional<std::vector<Place>> places;
  std::optional<AddOnDownload> download;
  bool update = false;
  bool skills = false;
};

using ConfirmRequest = std::variant<ConfirmEndpoint, ConfirmDelete, ConfirmModelsDir, ConfirmMcpServer,
                                    ConfirmDeleteSkill, ConfirmAddOnItem>;

ConfirmTexts confirm_texts(std::string_view lang, const ConfirmRequest& request);

// "250 MB" below 1,000,000,000 bytes (nearest whole megabyte), else "1.5 GB".
std::string download_size_text(std::uint64_t bytes);

// Each place as shown: a host name as it is, this computer as "this computer (port N)".
std::vector<std::string> confirm_place_texts(std::string_view lang, const std::vector<Place>& places);

// How a chat channel is named to people: "slack" is "Slack", "telegram" is
// "Telegram", any other name as it is.
std::string channel_display_name(std::string_view channel);

// Asking whether to connect a chat channel.
ConfirmTexts channel_prompt_texts(std::string_view lang, std::string_view channel);
// The same prompt for a key family "<prefix>.title|body|ok", all with {channel}.
ConfirmTexts prefix_prompt_texts(std::string_view lang, std::string_view prefix, std::string_view channel);

}  // namespace zqv::desktop
