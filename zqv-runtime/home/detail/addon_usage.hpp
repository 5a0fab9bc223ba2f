#pragma once
// Helpers over the add-on and usage records: the installed add-ons with the
// present state of their skill packs and tools, the image services' use
// folded into the usage report, and the rule for an add-on server's tool
// lists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-records/state/usage.hpp"
#include "zqv-runtime/addons/parts.hpp"
#include "zqv-runtime/addons/registry.hpp"

namespace zqv::runtime::home {

// A check of an installed part: the checked manifest, or the reason it
// failed (a value of the view, never an error of the listing).
template <class Manifest>
using PartCheck = std::variant<Manifest, std::string>;

// One registry entry with its pack and tool checked as they are on disk now;
// a part the entry doesn't have stays none.
template <class PackManifest, class ToolManifest>
struct InstalledAddOn {
  std::string id;
  addons::Got got;
  std::optional<PartCheck<PackManifest>> pack;
  std::optional<PartCheck<ToolManifest>> tool;
};

// The checks of an add-on's parts, given the trusted signing keys and the
// value approved at install time: the pack's check gets its folder
// (add-ons folder/"packs"/id/version), the tool's the add-ons folder, the id
// and the version.
template <class PackManifest>
using PackChecker = std::function<PartCheck<PackManifest>(
    const std::filesystem::path& pack_folder, std::span<const std::string> keys, std::string_view approved)>;
template <class ToolManifest>
using ToolChecker = std::function<PartCheck<ToolManifest>(
    const std::filesystem::path& addons_folder, std::string_view id, std::string_view version,
    std::span<const std::string> keys, std::string_view approved)>;

// Appends one view per registry entry, in ascending id order. Reads nothing
// for an entry without a pack or a tool.
template <class PackManifest, class ToolManifest>
void fill_installed_addon_views(const std::filesystem::path& addons_folder, std::span<const std::string> keys,
                                const std::map<std::string, addons::Got>& items,
                                std::vector<InstalledAddOn<PackManifest, ToolManifest>>& out,
                                const PackChecker<PackManifest>& check_pack,
                                const ToolChecker<ToolManifest>& check_tool) {
  for (const auto& [id, got] : items) {
    InstalledAddOn<PackManifest, ToolManifest> view{id, got, std::nullopt, std::nullopt};
    if (got.pack) view.pack = check_pack(addons_folder / "packs" / id / got.version, keys, *got.pack);
    if (got.tool) view.tool = check_tool(addons_folder, id, got.version, keys, *got.tool);
    out.push_back(std::move(view));
  }
}

// Pictures made with one image model on one local day, from the media
// library's notes.
struct MediaUsage {
  std::string day;  // "%Y-%m-%d"
  std::string model_id;
  std::string model;  // display name; may be empty
  std::optional<std::string> service;
  std::uint64_t images = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  friend bool operator==(const MediaUsage&, const MediaUsage&) = default;
};

// Adds the records to the report's days (kept in date order) and names each
// image model, as used through a service, in `models` and `image_models`.
void fold_media_usage(usage::UsageReport& report, std::vector<MediaUsage> records);

// Tool names of 1 to 64 ASCII letters, digits, ".", "_" and "-", no repeats
// in either list, and every "ask" tool among the "only" tools when both are
// given.
bool tool_filter_is_valid(const addons::ToolLimits& filter);

}  // namespace zqv::runtime::home
