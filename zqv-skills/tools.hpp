#pragma once
// The skills role's two tools, load_skill and read_skill_file, their tool
// list (built from the index, also by the runtime for the role's launch
// entry) and the paging of long texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-skills/index.hpp"

namespace zqv::skills {

struct SkillsServer {
  std::filesystem::path index_path;
  std::vector<std::string> trusted_keys;
};

struct ToolOutcome {
  std::string text;
  bool is_error = false;
  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

struct TextPage {
  std::string_view text;
  bool more = false;
  std::uint64_t next = 0;
};

inline constexpr std::size_t kPageBytes = 20000;
inline constexpr std::size_t kDescribedSkills = 15;

json::Value build_skill_tools(const Index& index);
// SHA-256 hex of the value's compact JSON text (members in byte order).
std::string tool_list_digest(const json::Value& tools);
// What the launch entry carries in "ZQV_SKILLS_REV": the digest's first 16 digits.
std::string skills_revision(const json::Value& tools);
std::string short_description(std::string_view description);

TextPage page_text(std::string_view text, std::uint64_t cursor, std::size_t limit);
std::optional<std::string> skill_text_arg(const json::Value& arguments, const char* member);
std::variant<std::uint64_t, std::string> cursor_arg(const json::Value& arguments);

// The outcome, or the failure text "Unknown tool: " + name.
std::variant<ToolOutcome, std::string> call_skill_tool(const SkillsServer& server, std::string_view name,
                                                       const json::Value& arguments);
ToolOutcome load_skill(const SkillsServer& server, const json::Value& arguments);
ToolOutcome read_skill_file(const SkillsServer& server, const json::Value& arguments);

}  // namespace zqv::skills
