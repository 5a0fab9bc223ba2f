/*
 * Keeps the built-in patterns and the name checks based on them. Each pattern is a static local:
 * it is compiled on first use, once even when threads race for it, and the returned reference
 * stays valid while the program runs.
 */
#include "zqv-runtime/home/detail/patterns.hpp"

#include "zqv-records/catalog/builtin.hpp"

namespace zqv::runtime::home {

namespace {

// The patterns are part of the program: one that doesn't compile is a defect.
text::Regex compiled(std::string_view pattern) {
  Result<text::Regex> regex = text::Regex::compile(pattern);
  if (!regex) stop_on_builtin_defect("a built-in pattern compiles", regex.error().message());
  return std::move(regex).value();
}

}  // namespace

const text::Regex& mcp_server_name_pattern() {
  static const text::Regex regex = compiled(R"re(^[A-Za-z0-9_-]{1,64}$)re");
  return regex;
}

const text::Regex& skill_name_pattern() {
  static const text::Regex regex = compiled(R"re(^[a-z0-9][a-z0-9-]{0,63}$)re");
  return regex;
}

// Finds the first tag anywhere in the name, in either case: "Qwen3-8B-Q4_K_M.gguf" gives "Q4_K_M",
// as the "Q" of "Qwen" has no digit after it.
const text::Regex& quant_tag_pattern() {
  static const text::Regex regex = compiled(R"re((?i)((?:UD-)?I?Q\d(?:_[A-Z0-9]+)*|BF16|F16|F32))re");
  return regex;
}

const text::Regex& split_gguf_pattern() {
  static const text::Regex regex = compiled(R"re(-\d{5}-of-\d{5}\.gguf$)re");
  return regex;
}

// "GPU0: Card (8188 MiB, 7000 MiB free)" gives "GPU", "0", "Card " with its trailing space, 8188
// and 7000.
const text::Regex& device_line_pattern() {
  static const text::Regex regex = compiled(R"re(^\s*([A-Za-z]+?)(\d*):\s*(.*)\((\d+) MiB, (\d+) MiB free\)\s*$)re");
  return regex;
}

const text::Regex& unified_memory_board_pattern() {
  static const text::Regex regex = compiled(R"re((?i)\b(GB10|Thor|Orin|Xavier)\b)re");
  return regex;
}

// Two to 48 characters, so a single letter is refused.
const text::Regex& addon_id_pattern() {
  static const text::Regex regex = compiled(R"re(^[a-z0-9][a-z0-9-]{1,47}$)re");
  return regex;
}

const text::Regex& scope_param_pattern() {
  static const text::Regex regex = compiled(R"re((?i)\bscope\s*=\s*"([^"]*)")re");
  return regex;
}

// A quoted value lands in group 1 and a bare one in group 2, so a caller has to look at both.
const text::Regex& resource_metadata_param_pattern() {
  static const text::Regex regex = compiled(R"re((?i)\bresource_metadata\s*=\s*(?:"([^"]+)"|([^\s,]+)))re");
  return regex;
}

// Tests only that the first match reaches the end of the text, which refuses a name with a line
// break after it. The start is held by the "^" of a pattern; split_gguf_pattern has none, so any
// path with that ending passes.
bool matches_whole(const text::Regex& pattern, std::string_view text) {
  const std::optional<text::Match> match = pattern.find(text);
  return match && match->end() == text.size();
}

bool is_mcp_server_name(std::string_view name) { return matches_whole(mcp_server_name_pattern(), name); }
bool is_skill_name(std::string_view name) { return matches_whole(skill_name_pattern(), name); }
bool is_addon_id(std::string_view id) { return matches_whole(addon_id_pattern(), id); }
bool is_split_gguf_part(std::string_view path) { return matches_whole(split_gguf_pattern(), path); }

std::optional<std::string_view> quant_tag(std::string_view file_name) {
  const std::optional<text::Match> match = quant_tag_pattern().find(file_name);
  if (!match) return std::nullopt;
  return match->group(1);
}

}  // namespace zqv::runtime::home
