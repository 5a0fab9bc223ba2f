/*
 * Turns the skills index into JSON text and back, and finds a skill's entry by a linear scan.
 */
#include "zqv-skills/index.hpp"

#include "zqv-core/fs/file.hpp"

namespace zqv::skills {

Result<std::string> index_to_json(const Index& index) {
  ZQV_TRY(std::string text, json::write_indented(index));
  text.push_back('\n');
  return text;
}

std::optional<Index> read_index(const std::filesystem::path& path) {
  Result<std::string> bytes = fs::read_file(path);
  if (!bytes) return std::nullopt;
  Result<Index> index = json::read<Index>(*bytes);
  // An older schema still passes; only a number above kIndexSchema, such as 2 against 1, counts as
  // no index.
  if (!index || index->schema > kIndexSchema) return std::nullopt;
  return std::move(*index);
}

const index::Entry* find_skill_entry(const Index& index, std::string_view name) {
  for (const index::Entry& entry : index.skills)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace zqv::skills
