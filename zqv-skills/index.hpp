#pragma once
// The skills index, "skills.json" in the add-ons folder: the skills that the
// installed, enabled packs bring, and the agent home where the role looks for
// the person's own skills. Written by the runtime, read by the skills role.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::skills {

namespace index {
struct Entry {
  std::string name;
  std::string description;
  bool listed = false;             // named in the tools' descriptions (the first 15)
  std::vector<std::string> files;  // relative to the skill, SKILL.md left out
  std::string item;
  std::string version;
  std::string publisher;
  std::filesystem::path dir;  // the installed pack's folder
  std::string approved;       // "sha256:" digest of the approved manifest payload
  friend bool operator==(const Entry&, const Entry&) = default;
};
inline json::Fields<Entry> describe(json::Tag<Entry>) {
  return json::Fields<Entry>("Entry")
      .req("name", &Entry::name)
      .req("description", &Entry::description)
      .req("listed", &Entry::listed)
      .req("files", &Entry::files)
      .req("item", &Entry::item)
      .req("version", &Entry::version)
      .req("publisher", &Entry::publisher)
      .req("dir", &Entry::dir)
      .req("approved", &Entry::approved);
}
}  // namespace index

struct Index {
  std::uint32_t schema = 0;
  std::filesystem::path home;
  std::vector<index::Entry> skills;
  friend bool operator==(const Index&, const Index&) = default;
};
inline json::Fields<Index> describe(json::Tag<Index>) {
  return json::Fields<Index>("Index")
      .req("schema", &Index::schema)
      .req("home", &Index::home)
      .req("skills", &Index::skills);
}

inline constexpr std::uint32_t kIndexSchema = 1;

// The file's bytes: two-space indent, fixed member order, a final line feed.
// Fails for a path that is not valid Unicode.
Result<std::string> index_to_json(const Index& index);

// None for a missing, unreadable or invalid file, or one of a newer schema.
std::optional<Index> read_index(const std::filesystem::path& path);

// The first entry named exactly `name`.
const index::Entry* find_skill_entry(const Index& index, std::string_view name);

}  // namespace zqv::skills
