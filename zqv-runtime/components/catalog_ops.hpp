#pragma once
// What the components catalog means on disk: component ids read as family
// and version, the folder each component is unpacked into and the marker
// that says it is complete, the environment installed language runtimes
// add to the programs we start, and the clean-up of outdated versions.
// Everything here touches the file system only; nothing is locked.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/catalog/components.hpp"

namespace zqv::runtime::components {

inline constexpr std::string_view kInstalledMarker = ".installed";

// The family of an id that reads as a version (parse_component_id); ids
// that don't are skipped by every version rule below.
std::optional<std::string> component_family(std::string_view id);

// This build's entries (in catalog order), and every platform's.
std::vector<Component> builtin_components();
std::span<const Component> all_components();

// For tests: the entries of a catalog in components.json's form served at a
// loopback test origin, each file to be fetched from that origin by its
// name, whatever address the catalog gives, so nothing comes from elsewhere.
Result<std::vector<Component>> test_catalog_components(std::string_view text, std::string_view origin);

// Among the entries with this id, the one for this build's platform, else
// the first one for another platform.
const Component* component_for_id(std::span<const Component> entries, std::string_view id);
// The program whose presence makes a component folder usable: the entry's
// `entry`, else llama-server.
std::string component_entry_name(std::span<const Component> entries, std::string_view id);

// The folder itself when `entry` lies under it, else its first immediate
// subfolder that holds it (archives with a top folder of their own).
std::optional<std::filesystem::path> find_entry_dir(const std::filesystem::path& component_dir,
                                                    const std::filesystem::path& entry);
// The entry folder of an installed component (marker present), else none.
std::optional<std::filesystem::path> installed_component_dir(const std::filesystem::path& backends, std::string_view id,
                                                             const std::filesystem::path& entry);
Result<void> write_installed_marker(const std::filesystem::path& backends, std::string_view id);

// Removes base/name with everything in it; a missing folder is fine. The
// name must be a single plain path part, so it can never reach outside base.
Result<void> remove_dir_quiet(const std::filesystem::path& base, std::string_view name);

// The ids (this build's platform) whose folders hold the marker.
std::vector<std::string> scan_installed_components(const std::filesystem::path& backends,
                                                   std::span<const Component> entries);

// Removes folders of a catalog family older than the family's newest
// catalog version, unless they are named exactly like a catalog id.
// Returns the removed names, sorted. Never fails: what can't go, stays.
std::vector<std::string> prune_outdated_components(const std::filesystem::path& backends,
                                                   std::span<const Component> entries);
// Removes every folder of the family; the first failure is returned.
Result<std::vector<std::string>> remove_family_versions(const std::filesystem::path& backends, std::string_view family);
// Whether some folder is named as a version of the family (no marker needed).
bool family_present(const std::filesystem::path& backends, std::string_view family);

// The newest installed (or, with `secondary`, shipped) runtime entry of the
// family for the platform; among equal versions the first listed.
std::optional<Component> matching_components(const std::filesystem::path& backends,
                                             const std::optional<std::filesystem::path>& secondary,
                                             std::string_view family, std::string_view platform,
                                             std::span<const Component> entries);
// The newest runtime entry of the family for the platform; among equal
// versions the last listed.
std::optional<Component> newest_catalog_component(std::string_view family, std::string_view platform,
                                                  std::span<const Component> entries);

// Program folders and variables the installed language runtimes provide.
struct ProvidedEnvironment {
  std::vector<std::filesystem::path> bin_dirs;
  std::map<std::string, std::string> env;
  friend bool operator==(const ProvidedEnvironment&, const ProvidedEnvironment&) = default;
};
// One runtime per family (the newest found), families in byte order.
ProvidedEnvironment runtime_environment(const std::filesystem::path& backends,
                                        const std::optional<std::filesystem::path>& secondary,
                                        std::span<const Component> entries);
// All the entries' variables; for a name given twice the later value wins.
std::map<std::string, std::string> merge_component_env(std::span<const Component> entries);

// The search-path variable's name in this environment ("PATH").
std::string path_variable_name();
// `dirs` ahead of the current search path; none when there are no dirs or
// a folder can't be written into a search path (it holds the separator).
std::optional<std::string> prepend_path_dirs(std::span<const std::filesystem::path> dirs,
                                             const std::optional<std::string>& current);

}  // namespace zqv::runtime::components
