#pragma once
// The fixed patterns that check names and pick short texts apart, compiled
// once per process on first use and shared by every caller. Classes follow
// Unicode (\d any decimal digit, \s any white space).

#include <optional>
#include <string_view>

#include "zqv-core/text/regex.hpp"

namespace zqv::runtime::home {

// "^[A-Za-z0-9_-]{1,64}$"
const text::Regex& mcp_server_name_pattern();
// "^[a-z0-9][a-z0-9-]{0,63}$"
const text::Regex& skill_name_pattern();
// "(?i)((?:UD-)?I?Q\d(?:_[A-Z0-9]+)*|BF16|F16|F32)": the tag in group 1.
const text::Regex& quant_tag_pattern();
// "-\d{5}-of-\d{5}\.gguf$": one part of a model split over several files.
const text::Regex& split_gguf_pattern();
// One line of the model server's device list: backend letters, device
// number (may be empty), name, total MiB, free MiB.
const text::Regex& device_line_pattern();
// A board whose graphics processor shares system memory; the word in group 1.
const text::Regex& unified_memory_board_pattern();
// "^[a-z0-9][a-z0-9-]{1,47}$"
const text::Regex& addon_id_pattern();
// The quoted `scope` of a WWW-Authenticate header, in group 1.
const text::Regex& scope_param_pattern();
// `resource_metadata` of a WWW-Authenticate header: quoted in group 1, bare in group 2.
const text::Regex& resource_metadata_param_pattern();

// A pattern ending in "$" also matches before a final line break; names
// must not carry one, so these require the match to end the text.
bool matches_whole(const text::Regex& pattern, std::string_view text);

bool is_mcp_server_name(std::string_view name);
bool is_skill_name(std::string_view name);
bool is_addon_id(std::string_view id);
bool is_split_gguf_part(std::string_view path);
// The first quantisation tag in a file name, in the name's letter case.
std::optional<std::string_view> quant_tag(std::string_view file_name);

}  // namespace zqv::runtime::home
