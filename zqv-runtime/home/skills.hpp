#pragma once
// The user's skills in the agent home: one folder per skill under "skills",
// named by the skill and holding "SKILL.md" (front matter with name and
// description, then the skill's text); and "AGENTS.md", the user's standing
// instructions for the agent. Folders whose names begin with "." (the
// agent's own ".system") are never user skills.
//
// Skill names are checked before any path is built from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/settings/tool_servers.hpp"

namespace zqv::runtime::home {

inline constexpr std::uint64_t kMaxSkillTextBytes = 65536;

// One row of the listing. Operations on a listed skill address it by its
// folder name: the name its front matter gives may differ.
struct SkillSummary {
  std::string name;  // from the front matter, else the folder name
  std::string description;
  std::string folder_name;
  friend bool operator==(const SkillSummary&, const SkillSummary&) = default;
};

// home/"skills"/name, or "skillBadName" with `name`.
Result<std::filesystem::path> skill_dir(const std::filesystem::path& home, std::string_view name);

// The skill that a SKILL.md text describes, under the given name.
Skill parse_skill(std::string_view name, std::string_view text);

// "skillUnknown" when the skill's SKILL.md can't be read as UTF-8 text.
Result<Skill> read_skill(const std::filesystem::path& home, std::string_view name);
// Writes SKILL.md with the description flattened to one line; other files of
// the skill's folder stay. "skillNoDescription", "textTooLong".
Result<void> save_skill(const std::filesystem::path& home, const Skill& skill);
// The folder of a skill `delete_skill` would remove: a real folder (not a
// link) that holds a SKILL.md file. "skillBadName", "skillUnknown".
Result<std::filesystem::path> deletable_skill(const std::filesystem::path& home, std::string_view name);
// Removes the skill's folder, as `deletable_skill` finds it.
Result<void> delete_skill(const std::filesystem::path& home, std::string_view name);
bool skill_exists(const std::filesystem::path& home, std::string_view name);
// Sorted by name, then folder name; of rows with one name only the first.
std::vector<SkillSummary> list_skills(const std::filesystem::path& home);

// Copies a folder the user picked in as a new skill (links and ".git" left
// out; at most 2000 entries and 50 MiB), through a staging folder so that a
// failed import leaves no skill behind. "skillNoSkillMd", "skillBadName",
// "skillNoDescription", "skillExists", "skillTooLarge".
Result<Skill> import_skill_folder(const std::filesystem::path& home, const std::filesystem::path& source);

// The text of AGENTS.md; empty when it is missing or not UTF-8.
std::string read_agents_md(const std::filesystem::path& home);
// Writes AGENTS.md with its line ends unified and its other control
// characters but tabs dropped, or removes it for a text left blank.
Result<void> write_agents_md(const std::filesystem::path& home, std::string_view text);

// The JSON string literal of a text, escaping only the quote, the backslash
// and control characters.
std::string json_string_literal(std::string_view text);

}  // namespace zqv::runtime::home
