/*
 * Finds, marks and removes component folders under a backends folder, chooses entries from the
 * component catalog and builds the environment that the runtimes found on disk provide. A folder
 * counts as installed once it holds the marker, so write_installed_marker belongs after the
 * component's files are in place. A runtime is chosen by sorting the entries with
 * runtimes_newest_first and asking locate for each in turn, which tries the marked folder before
 * the secondary one. Folder state isn't cached, so each call looks at the disk again.
 */
#include "zqv-runtime/components/catalog_ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-records/folders/folders.hpp"

// POSIX leaves this declaration to the program; path_variable_name walks the list.
extern char** environ;

namespace zqv::runtime::components {
namespace {

namespace stdfs = std::filesystem;

// Looked at without following links.
bool exists_here(const stdfs::path& path) {
  // lstat reports on the link itself, so a dangling link counts as present. A failed lookup counts
  // as absent.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
bool is_real_dir(const stdfs::path& path) {
  struct stat st {};
  // A link to a folder isn't a real folder, so the loops that prune or remove versions leave
  // linked folders alone.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names are collected first, so callers can delete folders without disturbing a running
// iteration. If the folder can't be opened, ec is set and the list is empty.
std::vector<std::string> child_names(const stdfs::path& folder, std::error_code& ec) {
  std::vector<std::string> names;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (const stdfs::directory_entry& entry : it) names.push_back(entry.path().filename().string());
  return names;
}

// The pointer leads into the caller's entries, so a Versioned mustn't outlive them.
struct Versioned {
  const Component* entry;
  ComponentVersion version;
};

// Runtime entries of the platform whose id reads as a version (of `family`
// when one is given), newest first; equal versions keep their list order.
std::vector<Versioned> runtimes_newest_first(std::span<const Component> entries, std::string_view platform,
                                             std::optional<std::string_view> family) {
  std::vector<Versioned> out;
  for (const Component& c : entries) {
    if (c.kind != ComponentKind::runtime || c.platform != platform) continue;
    std::optional<ComponentVersion> version = parse_component_id(c.id);
    if (!version || (family && version->family != *family)) continue;
    out.push_back({&c, std::move(*version)});
  }
  // Families go in name order, versions from high to low. Versions compare as lists of numbers, so
  // {1, 10} comes before {1, 9}, which a text comparison would reverse. newest_catalog_component
  // relies on the sort being stable.
  std::stable_sort(out.begin(), out.end(), [](const Versioned& a, const Versioned& b) {
    if (a.version.family != b.version.family) return a.version.family < b.version.family;
    return a.version.version > b.version.version;
  });
  return out;
}

std::string entry_program(const Component& c) {
  if (c.entry) return *c.entry;
  return "llama-server" + std::string(kProgramSuffix);
}

// The entry folder of a runtime entry: installed first, then shipped.
std::optional<stdfs::path> locate(const Component& c, const stdfs::path& backends,
                                  const std::optional<stdfs::path>& secondary) {
  const std::string program = entry_program(c);
  if (auto dir = installed_component_dir(backends, c.id, program)) return dir;
  // The secondary folder needs no marker; finding the program there is enough.
  if (secondary) return find_entry_dir(*secondary / c.id, program);
  return std::nullopt;
}

// Names are joined to a base folder and then written to or removed. An empty name would mean the
// base itself, ".." its parent, and a name starting with a slash would replace the base
// altogether.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> component_family(std::string_view id) {
  std::optional<ComponentVersion> version = parse_component_id(id);
  if (!version) return std::nullopt;
  return std::move(version->family);
}

std::vector<Component> builtin_components() {
  std::vector<Component> out;
  for (const Component& c : all_components())
    if (c.platform == kPlatformTag) out.push_back(c);
  return out;
}

std::span<const Component> all_components() { return builtin_components_catalog().components; }

Result<std::vector<Component>> test_catalog_components(std::string_view text, std::string_view origin) {
  ZQV_TRY(Catalog catalog, read_components_catalog(text));
  for (Component& component : catalog.components)
    for (ComponentFile& file : component.files) {
      // The name becomes the last part of a URL, where these characters would start another
      // segment, a query, a fragment or an escape. One such name fails the whole catalog.
      if (file.name.empty() || file.name.find_first_of("/\\?#%") != std::string::npos)
        return fail("the test catalog names a file that isn't a plain name: " + file.name);
      // Replaces the URL the catalog gave, so each file is fetched from origin. origin should come
      // without a trailing slash, as one is added here.
      file.url = std::string(origin) + "/" + file.name;
    }
  return std::move(catalog.components);
}

// An id may be listed for several platforms. This platform's entry wins wherever it stands;
// failing that, the first entry with the id is used, and null means there is none. The pointer
// leads into entries.
const Component* component_for_id(std::span<const Component> entries, std::string_view id) {
  const Component* other = nullptr;
  for (const Component& c : entries) {
    if (c.id != id) continue;
    if (c.platform == kPlatformTag) return &c;
    if (other == nullptr) other = &c;
  }
  return other;
}

std::string component_entry_name(std::span<const Component> entries, std::string_view id) {
  const Component* c = component_for_id(entries, id);
  if (c != nullptr && c->entry) return *c->entry;
  return "llama-server" + std::string(kProgramSuffix);
}

// Looks in the folder itself, then one level down and no deeper. If several subfolders hold the
// entry, the directory's own order decides, which isn't specified.
std::optional<stdfs::path> find_entry_dir(const stdfs::path& component_dir, const stdfs::path& entry) {
  if (exists_here(component_dir / entry)) return component_dir;
  std::error_code ec;
  stdfs::directory_iterator it(component_dir, ec);
  if (ec) return std::nullopt;
  for (const stdfs::directory_entry& child : it)
    if (is_real_dir(child.path()) && exists_here(child.path() / entry)) return child.path();
  return std::nullopt;
}

std::optional<stdfs::path> installed_component_dir(const stdfs::path& backends, std::string_view id,
                                                   const stdfs::path& entry) {
  if (!is_plain_name(id)) return std::nullopt;
  const stdfs::path folder = backends / id;
  // The marker is checked before the program, so a partly filled folder isn't reported even if its
  // program is already there.
  if (!exists_here(folder / kInstalledMarker)) return std::nullopt;
  return find_entry_dir(folder, entry);
}

Result<void> write_installed_marker(const stdfs::path& backends, std::string_view id) {
  if (!is_plain_name(id)) return fail("'" + std::string(id) + "' isn't a component name");
  // The checks here ask only whether the marker exists; its content, the id, isn't read back.
  return zqv::fs::write_atomic(backends / id / kInstalledMarker, id);
}

Result<void> remove_dir_quiet(const stdfs::path& base, std::string_view name) {
  if (!is_plain_name(name)) return fail("'" + std::string(name) + "' isn't a component name");
  std::error_code ec;
  stdfs::remove_all(base / name, ec);
  // A folder that is already gone counts as removed, so the call can be repeated.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(Error(ec.message()).context("couldn't remove " + (base / name).string()));
  return {};
}

std::vector<std::string> scan_installed_components(const stdfs::path& backends, std::span<const Component> entries) {
  std::vector<std::string> out;
  for (const Component& c : entries) {
    if (c.platform != kPlatformTag || !is_plain_name(c.id)) continue;
    // An id listed twice is reported once. The result follows the order of entries, and folders
    // that entries don't name are left out.
    if (exists_here(backends / c.id / kInstalledMarker) && std::find(out.begin(), out.end(), c.id) == out.end())
      out.push_back(c.id);
  }
  return out;
}

std::vector<std::string> prune_outdated_components(const stdfs::path& backends, std::span<const Component> entries) {
  std::map<std::string, std::vector<std::uint64_t>> newest;
  std::set<std::string_view> catalog_ids;
  for (const Component& c : entries) {
    catalog_ids.insert(c.id);
    std::optional<ComponentVersion> v = parse_component_id(c.id);
    if (!v) continue;
    // The first version of a family is stored and later ones can only raise it: 5, 7, 6 leaves 7.
    // Entries of every platform and kind count.
    auto [it, added] = newest.try_emplace(v->family, v->version);
    if (!added && v->version > it->second) it->second = v->version;
  }
  std::error_code ec;
  std::vector<std::string> removed;
  for (const std::string& name : child_names(backends, ec)) {
    std::optional<ComponentVersion> v = parse_component_id(name);
    if (!v) continue;
    auto family = newest.find(v->family);
    // A folder goes only if its family is listed, its version is below the newest and its own id
    // isn't listed. With versions 5 and 7 listed, folder 6 goes, 5 stays because it is listed, and
    // 8 stays because it is newer.
    if (family == newest.end() || !(v->version < family->second) || catalog_ids.contains(name)) continue;
    if (!is_real_dir(backends / name)) continue;
    std::error_code gone;
    stdfs::remove_all(backends / name, gone);
    // A folder that couldn't be removed is left out of the result without an error.
    if (!gone) removed.push_back(name);
  }
  // Directory order isn't specified; sorting makes the result repeatable.
  std::sort(removed.begin(), removed.end());
  return removed;
}

Result<std::vector<std::string>> remove_family_versions(const stdfs::path& backends, std::string_view family) {
  std::error_code ec;
  std::vector<std::string> names = child_names(backends, ec);
  // A missing backends folder means there is nothing to remove, while one that can't be read is an
  // error.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
  if (ec) return fail(Error(ec.message()).context("couldn't read " + backends.string()));
  std::vector<std::string> removed;
  // The loop goes on after a failure, so the remaining versions are still tried. The caller then
  // gets the first error and not the list of folders that did go.
  std::optional<Error> first_failure;
  for (const std::string& name : names) {
    std::optional<ComponentVersion> v = parse_component_id(name);
    if (!v || v->family != family || !is_real_dir(backends / name)) continue;
    std::error_code gone;
    stdfs::remove_all(backends / name, gone);
    if (!gone) removed.push_back(name);
    else if (!first_failure)
      first_failure = Error(gone.message()).context("couldn't remove " + (backends / name).string());
  }
  if (first_failure) return fail(std::move(*first_failure));
  return removed;
}

bool family_present(const stdfs::path& backends, std::string_view family) {
  std::error_code ec;
  for (const std::string& name : child_names(backends, ec)) {
    std::optional<ComponentVersion> v = parse_component_id(name);
    // No marker is needed, so a partly installed version also counts as present.
    if (v && v->family == family && is_real_dir(backends / name)) return true;
  }
  return false;
}

std::optional<Component> matching_components(const stdfs::path& backends, const std::optional<stdfs::path>& secondary,
                                             std::string_view family, std::string_view platform,
                                             std::span<const Component> entries) {
  // The newest version found on disk wins, not the newest listed: with 9 and 7 listed and only 7
  // on disk, the result is 7.
  for (const Versioned& candidate : runtimes_newest_first(entries, platform, family))
    if (locate(*candidate.entry, backends, secondary)) return *candidate.entry;
  return std::nullopt;
}

std::optional<Component> newest_catalog_component(std::string_view family, std::string_view platform,
                                                  std::span<const Component> entries) {
  const Component* best = nullptr;
  std::vector<std::uint64_t> best_version;
  // The disk isn't consulted here. For versions 7, 7 and 6 the loop takes the second 7 and stops
  // at 6.
  for (const Versioned& candidate : runtimes_newest_first(entries, platform, family)) {
    // Newest first and stable: the last of the leading equal versions wins.
    if (best != nullptr && candidate.version.version != best_version) break;
    best = candidate.entry;
    best_version = candidate.version.version;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

ProvidedEnvironment runtime_environment(const stdfs::path& backends, const std::optional<stdfs::path>& secondary,
                                        std::span<const Component> entries) {
  ProvidedEnvironment out;
  std::set<std::string> served;
  for (const Versioned& candidate : runtimes_newest_first(entries, kPlatformTag, std::nullopt)) {
    // A family is marked as served only once a version is found on disk, so when the newest is
    // absent an older one gets its turn. After that the family's other versions add nothing.
    if (served.contains(candidate.version.family)) continue;
    std::optional<stdfs::path> dir = locate(*candidate.entry, backends, secondary);
    if (!dir) continue;
    // An empty name stands for the entry folder itself.
    for (const std::string& bin : candidate.entry->provides.bin_dirs)
      out.bin_dirs.push_back(bin.empty() ? *dir : *dir / bin);
    // Families come in name order, so if two set the same variable, the later family's value
    // stays.
    for (const auto& [name, value] : candidate.entry->provides.env) out.env[name] = value;
    served.insert(candidate.version.family);
  }
  return out;
}

// Merges the variables of the entries as given, without regard to platform or disk; the later
// entry wins.
std::map<std::string, std::string> merge_component_env(std::span<const Component> entries) {
  std::map<std::string, std::string> out;
  for (const Component& c : entries)
    for (const auto& [name, value] : c.provides.env) out[name] = value;
  return out;
}

// Keeps the spelling already in the environment, such as "Path", because setting "PATH" beside it
// would make a second variable. The first match is used.
std::string path_variable_name() {
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    std::string_view entry(*variable);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Lowers ASCII letters by hand, so the result doesn't depend on the locale.
    if (name.size() == 4 && std::equal(name.begin(), name.end(), "path", [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        }))
      return std::string(name);
  }
  return "PATH";
}

std::optional<std::string> prepend_path_dirs(std::span<const stdfs::path> dirs,
                                             const std::optional<std::string>& current) {
  // No result means there is no new value to set, which differs from an empty one.
  if (dirs.empty()) return std::nullopt;
  std::string out;
  for (const stdfs::path& dir : dirs) {
    const std::string text = dir.string();
    // PATH has no way to escape a colon, so such a folder would be read as two. One of them
    // cancels the whole result.
    if (text.find(':') != std::string::npos) return std::nullopt;
    if (!out.empty()) out += ':';
    out += text;
  }
  // An empty current value is skipped, since a trailing colon would add the working directory to
  // the search. Folders /a and /b before "/usr/bin" give "/a:/b:/usr/bin".
  if (current && !current->empty()) out += ':' + *current;
  return out;
}

}  // namespace zqv::runtime::components
