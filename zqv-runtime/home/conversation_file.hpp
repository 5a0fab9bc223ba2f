#pragma once
// Files the agent made in a conversation's folder (HTML pages, pictures)
// that the front end asks to show. The folder and the path both come from
// the front end: the pair must name a regular file that really lies inside
// one of the known conversation folders, reached through no link.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::home {

inline constexpr std::uint64_t kMaxHtmlBytes = 5 * 1024 * 1024;

using KindTest = bool (*)(const std::filesystem::path&);

// The refusal: a Problem with `code`, `path` as the caller gave it and
// `detail` saying why.
Error conversation_file_refusal(std::string_view code, std::string_view path, std::string_view detail);

// The resolved path of the file, or a refusal with `code`: "folder missing",
// "not a conversation's folder", `kind_text` (not absolute, or not of the
// kind), "missing", "a link", "outside the folder".
Result<std::filesystem::path> check_conversation_file(const std::vector<std::filesystem::path>& known_folders,
                                                      const std::filesystem::path& folder, std::string_view requested,
                                                      std::string_view code, KindTest is_kind,
                                                      std::string_view kind_text);

// The whole file, opened without following a link; none when it holds more
// than `limit` bytes (by its size, or by what could be read).
Result<std::optional<std::string>> read_at_most(const std::filesystem::path& path, std::uint64_t limit);

// An HTML page of at most 5 MiB as text (invalid UTF-8 replaced);
// "htmlRefused" for the refusals above and "too large".
Result<std::string> read_conversation_html(const std::vector<std::filesystem::path>& known_folders,
                                           const std::filesystem::path& folder, std::string_view requested);

// The extension is "htm" or "html" in any ASCII letter case.
bool is_html_path(const std::filesystem::path& path);

}  // namespace zqv::runtime::home
