#pragma once
// "registry.json" in the add-ons folder: the add-ons the user has got, with
// the installed version, the values their parts were approved with, whether
// each is on, when it was first got and a copy of its catalog item. The
// file carries a schema number so that a later version's file is refused
// instead of misread and overwritten.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-runtime/addons/catalog.hpp"

namespace zqv::runtime::addons {

// One installed add-on. Older files name `pack` "approved".
struct Got {
  std::string version;                 // its files lie in folders named by it
  std::optional<std::string> pack;     // the approved value the installed skill pack must match
  std::optional<std::string> tool;     // the approved value the installed sandboxed tool must match
  std::optional<std::string> runtime;  // the runtime component serving its runtime part
  bool enabled = false;
  std::uint64_t got_at = 0;  // seconds since the Unix epoch
  Item item;                 // as it was when got
  friend bool operator==(const Got&, const Got&) = default;
};
inline json::Fields<Got> describe(json::Tag<Got>) {
  return json::Fields<Got>("Got")
      .req("version", &Got::version)
      .opt("pack", &Got::pack, json::omit_none)
      .opt("tool", &Got::tool, json::omit_none)
      .opt("runtime", &Got::runtime, json::omit_none)
      .req("enabled", &Got::enabled)
      .req("gotAt", &Got::got_at)
      .req("item", &Got::item);
}

// Older files name `items` "packs".
struct Registry {
  static constexpr std::uint32_t kSchema = 2;

  std::uint32_t schema = 0;
  std::map<std::string, Got> items;  // by add-on id

  // Reads "registry.json" in `folder`. A missing file gives an empty
  // registry. A file of a later schema fails with the problem
  // "addonNeedsNewerApp" and is left alone; any other read failure is
  // returned. Content that doesn't read as a registry is set aside
  // ("registry.json.damaged", an earlier copy kept) with a log line and an
  // empty registry is returned, so the next save can't destroy it.
  static Result<Registry> load(const std::filesystem::path& folder);

  // Writes the registry with schema 2, two-space indented with a final line
  // feed, through "registry.json.tmp" and a rename; the folder is created.
  Result<void> save(const std::filesystem::path& folder);

  friend bool operator==(const Registry&, const Registry&) = default;
};
inline json::Fields<Registry> describe(json::Tag<Registry>) {
  return json::Fields<Registry>("Registry").req("schema", &Registry::schema).def("items", &Registry::items);
}

// Reads a registry from its text, taking the older member names, without
// touching any file. A later schema fails with "addonNeedsNewerApp"; other
// failures carry the reader's message.
Result<Registry> read_registry(std::string_view text);

}  // namespace zqv::runtime::addons
