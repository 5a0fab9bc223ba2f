#pragma once
// A signed skill pack built from files, installed into a folder the way the
// add-on installer leaves it.

#include <filesystem>
#include <map>
#include <string>

#include "zqv-skills/envelope.hpp"
#include "zqv-skills/tests/signing.hpp"

namespace zqv::skills::test {

using Files = std::map<std::string, std::string>;  // "name/relative path" -> bytes

// The manifest payload ({"pack": ...}) listing `files`, SKILL.md first in each skill.
inline json::Value pack_payload(const Files& files, const std::string& item = "notes-kit",
                                const std::string& version = "1.0.0") {
  std::map<std::string, json::Value> skills;
  for (const auto& [path, bytes] : files) {
    const std::string name = path.substr(0, path.find('/'));
    json::Value& skill = skills[name];
    if (skill.is_null()) {
      skill = json::Value{{"uri", "skill://" + name + "/SKILL.md"},
                          {"frontmatter", json::Value{{"name", name}, {"description", "Use it for " + name + "."}}},
                          {"resources", json::Value::array()}};
    }
    json::Value resource{{"uri", "skill://" + path}, {"digest", digest_text(bytes)}, {"size", bytes.size()}};
    auto& resources = skill["resources"];
    if (path.ends_with("/SKILL.md") && path.find('/') == path.size() - 9) resources.insert(resources.begin(), resource);
    else resources.push_back(resource);
  }
  json::Value list = json::Value::array();
  for (auto& [name, skill] : skills) list.push_back(skill);
  return json::Value{{"pack", json::Value{{"schema", 1}, {"item", item}, {"version", version}, {"skills", list}}}};
}

// Writes pack.json (signed by `signer`) and the files under `dir`; gives the
// approved digest.
inline std::string install_pack(const Minisign& signer, const std::filesystem::path& dir, const Files& files,
                                const json::Value& payload) {
  const std::string text = json::to_compact(payload);
  std::filesystem::create_directories(dir);
  zqv::test::put(dir / "pack.json", envelope(text, {signer.sign(text)}));
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories((dir / path).parent_path());
    zqv::test::put(dir / path, bytes);
  }
  return digest_text(text);
}

}  // namespace zqv::skills::test
