#pragma once
// Skill packs: the signed manifest "pack.json" that lists every skill and
// file with its size and digest, and every check made on a pack (at install,
// on an installed folder, and for each file served). A refusal is a sentence
// that names the file and the reason (the Error's message).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-skills/envelope.hpp"

namespace zqv::skills {

struct Resource {
  std::string uri;     // "skill://" + skill name + "/" + relative path
  std::string digest;  // "sha256:" + 64 lowercase hex digits
  std::uint64_t size = 0;
  friend bool operator==(const Resource&, const Resource&) = default;
};
inline json::Fields<Resource> describe(json::Tag<Resource>) {
  return json::Fields<Resource>("Resource")
      .req("uri", &Resource::uri)
      .req("digest", &Resource::digest)
      .req("size", &Resource::size);
}

namespace pack {
struct Skill {
  std::string uri;  // "skill://" + name + "/SKILL.md"
  std::map<std::string, json::Value> frontmatter;
  std::vector<Resource> resources;  // every file, SKILL.md included
  friend bool operator==(const Skill&, const Skill&) = default;
};
inline json::Fields<Skill> describe(json::Tag<Skill>) {
  return json::Fields<Skill>("Skill")
      .req("uri", &Skill::uri)
      .req("frontmatter", &Skill::frontmatter)
      .req("resources", &Skill::resources);
}
}  // namespace pack

struct Pack {
  std::uint32_t schema = 0;
  std::string item;
  std::string version;
  std::vector<pack::Skill> skills;
  friend bool operator==(const Pack&, const Pack&) = default;
};
inline json::Fields<Pack> describe(json::Tag<Pack>) {
  return json::Fields<Pack>("Pack")
      .req("schema", &Pack::schema)
      .req("item", &Pack::item)
      .req("version", &Pack::version)
      .req("skills", &Pack::skills);
}

struct CheckedPack {
  Pack pack;
  std::string digest;  // "sha256:" of the manifest's payload bytes
};
using ManifestCheck = std::variant<CheckedPack, NeedsNewerApp>;

bool is_valid_item_name(std::string_view text);
bool is_valid_version_text(std::string_view text);
bool is_valid_skill_name(std::string_view text);
bool is_valid_resource_path(std::string_view text);

Result<ManifestCheck> check_pack_manifest(std::string_view manifest, const std::vector<std::string>& trusted_keys);
// Why an installed pack can't be given, as the agent is told it.
enum class PackRefusal { missing, unsigned_pack, changed, newer_app };
// The installed folder's manifest, checked and compared with the approved digest.
Result<CheckedPack> load_approved_pack(const std::filesystem::path& dir, const std::vector<std::string>& trusted_keys,
                                       std::string_view approved);
// What load_approved_pack's failure for `dir` comes down to.
PackRefusal pack_refusal(const std::filesystem::path& dir, const Error& failure);
// As load_approved_pack, then every listed file read and checked.
Result<CheckedPack> check_installed_pack(const std::filesystem::path& dir, const std::vector<std::string>& trusted_keys,
                                         std::string_view approved);
// One file of a skill, after its size, digest and kind were confirmed.
Result<std::string> read_pack_file(const std::filesystem::path& dir, const pack::Skill& skill,
                                   std::string_view relative_path);
// The archive's files (path inside the pack -> bytes, "pack.json" taken out).
Result<void> check_pack_files(const Pack& pack, const std::map<std::string, std::string>& files);
Result<void> check_resource_bytes(const Resource& resource, std::string_view bytes);

std::string_view skill_name_from_uri(const pack::Skill& skill);
std::string skill_description(const pack::Skill& skill);
std::vector<std::string> skill_file_paths(const pack::Skill& skill);
const Resource* skill_resource(const pack::Skill& skill, std::string_view relative_path);

}  // namespace zqv::skills
