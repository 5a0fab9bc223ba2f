#pragma once
// Files added to a chat message: stored in a folder of their own under the
// workspace, where the agent reads them by path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime {

inline constexpr std::size_t kAttachmentLimit = 20971520;  // 20 MiB

// Standard base64 to bytes: `attachmentTooLarge` for text that can only
// decode past the limit, `badRequest` "attachment data: …" for bad text.
Result<std::string> decode_attachment_data(std::string_view name, std::string_view base64);

// The name the file is stored under: the last path component without the
// characters Windows refuses, trimmed, reserved device names prefixed with
// "_", at most 120 bytes; "attachment" when nothing is left.
std::string clean_attachment_name(std::string_view name);

// Writes the bytes to "attachments/<time>-<random>/<clean name>" under the
// workspace and gives the file's path. Blocking.
Result<std::filesystem::path> save_attachment(const std::filesystem::path& workspace, std::string_view name,
                                              std::string_view bytes);

// The path as text with "/" for every "\".
std::string path_to_slash_text(const std::filesystem::path& path);

}  // namespace zqv::runtime
