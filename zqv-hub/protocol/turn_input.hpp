#pragma once
// One chat message turned into a turn's input: text and the images the agent
// may see, with every taken image and every file kept in the workspace's
// "inbox" folder and the agent told where; what was left out is reported so
// the chat can be told.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"
#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::hub {

inline constexpr std::size_t kLargestChatImage = 2097152;
inline constexpr std::uint32_t kLargestImageSide = 1600;
inline constexpr std::uint64_t kImagesPerMessage = 4;
inline constexpr std::uint64_t kImagesPerConversation = 12;
inline constexpr std::size_t kLargestChatFile = 20971520;

struct InputReport {
  enum class Kind { NoVision, TooManyImages, ThreadFull, ImageRefused, NoAudio, FileTooLarge, NotSaved, Unsupported };
  Kind kind = Kind::NoVision;
  std::uint64_t count = 0;  // TooManyImages: images left out
  std::string part_kind;    // Unsupported: what the gateway named
  friend bool operator==(const InputReport&, const InputReport&) = default;
};

// The catalog key of the chat notice for a report ("gateway.notice.noVision"...).
std::string_view report_key(InputReport::Kind kind);

struct TurnInput {
  std::vector<json::Value> items;  // at most one text item first, then images
  std::vector<InputReport> reports;
  std::uint64_t images_taken = 0;
};

// The router's file access: keeping what chats sent, reading what the agent made.
class Inbox {
 public:
  virtual ~Inbox() = default;
  // Keeps `bytes` at "inbox/<channel folder>/<month>/<name>" under the
  // workspace and returns that relative path.
  virtual Result<std::string> save(std::string_view channel, std::string_view month, std::string_view name,
                                   std::string_view bytes) = 0;
  // A file of the workspace (relative paths from it), not one under "inbox".
  virtual Result<std::string> read_workspace_file(std::string_view path, std::size_t limit) = 0;
  // A file of the media folder, by absolute path.
  virtual Result<std::string> read_media_file(std::string_view path, std::size_t limit) = 0;
};

TurnInput build_turn_input(const wire::Inbound& message, bool images_ok, std::uint64_t images_in_conversation,
                           Inbox& inbox);

// "2026-01": the UTC month of a time in milliseconds since 1970.
std::string month_folder(std::int64_t at_ms);
// The channel name's ASCII letters, digits and "-", lower-cased; "chat" when none.
std::string channel_folder(std::string_view channel);
// The first 16 hex digits of the bytes' SHA-256, ".", the extension.
std::string content_file_name(std::string_view bytes, std::string_view extension);
// The kind's extension; for an unknown kind the name's own short extension, else "bin".
std::string extension_for(MediaKind kind, std::string_view name);
// A file name fit to quote to the agent: no controls, quotes or backticks,
// white space collapsed, at most 80 characters, "unnamed" when empty.
std::string display_file_name(std::string_view name);
// "512 B", "1 KB", "2.5 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace zqv::hub
