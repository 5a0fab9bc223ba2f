#pragma once
// SKILL.md front matter, the skill entries of the agent's "config.toml" that
// switch skills off, and the search for a skill by name in the agent home.
// Nothing here reports an error: what can't be read counts as absent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zqv::toml {
class Document;
class TableLike;
}  // namespace zqv::toml

namespace zqv::skills {

struct FrontMatterSplit {
  std::string_view front_matter;  // without either "---" line
  std::string_view body;          // from right after the closing line's "\n"
};

// Only a text that begins with "---\n" has front matter; it ends at the next
// "\n---\n", or at a final "\n---" (then the body is empty).
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

// The value of the first line "<key>:", trimmed; a JSON string literal is
// decoded, any other value loses its surrounding quote characters. None when
// no line names the key.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);

// The text after the front matter (or the whole text) without leading line
// feeds and trailing white space.
std::string_view skill_body(std::string_view text);

// One [[skills.config]] entry.
struct SkillConfigEntry {
  std::string key;  // the skill's name or folder name
  bool enabled = true;
  friend bool operator==(const SkillConfigEntry&, const SkillConfigEntry&) = default;
};

std::optional<SkillConfigEntry> read_skill_config_entry(const toml::TableLike& table);
std::vector<SkillConfigEntry> skill_config_entries(const toml::Document& document);
// The last entry about the skill (by name or folder name) decides; none: on.
bool skill_enabled(const std::vector<SkillConfigEntry>& entries, std::string_view name, std::string_view folder_name);

namespace lookup {
struct Found {
  std::filesystem::path dir;
  std::string text;      // SKILL.md with "\r\n" made "\n"
  bool builtin = false;  // a component of dir is ".system"
};
struct SwitchedOff {};
struct NotFound {};
}  // namespace lookup
using SkillLookup = std::variant<lookup::Found, lookup::SwitchedOff, lookup::NotFound>;

// Looks for the skill named `name` among the folders of home/"skills" (six
// levels deep, 2000 folders at most, links not followed); a user's skill wins
// over a built-in one, and config.toml's entries may switch it off.
SkillLookup find_skill_in_home(const std::filesystem::path& home, std::string_view name);

// Every "\r\n" made "\n".
std::string normalize_line_ends(std::string_view text);

}  // namespace zqv::skills
