/*
 * Finds which tool servers the agent's cached plugins bring, by reading files below
 * plugins/cache/<marketplace>/<name>. A key such as "tools@market" picks the folder, each entry in
 * it is tried as a version, and the names of all versions are merged. Unreadable or malformed
 * files are passed over without an error, so an absent result means only that no names were found.
 */
#include "zqv-runtime/home/detail/plugins.hpp"

#include <algorithm>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/workspace_check.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

std::optional<json::Value> read_json_file(const stdfs::path& path) {
  Result<std::string> text = fs::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  Result<json::Value> value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// Looks at whole components split at either slash: "a/../b" and "a\\.." are caught, while "a..b"
// is an ordinary name.
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The server list file a manifest names, relative to the version folder.
std::string server_list_name(const std::optional<json::Value>& manifest) {
  const std::string fallback = ".mcp.json";
  if (!manifest || !manifest->is_object()) return fallback;
  const auto found = manifest->find("mcpServers");
  if (found == manifest->end() || !found->is_string()) return fallback;
  std::string_view name = found->get_ref<const std::string&>();
  while (name.starts_with("./")) name.remove_prefix(2);
  // The name comes from the plugin's manifest and is appended to the version folder. An absolute
  // path would replace that folder in the join, and ".." would climb out of it, so both fall back
  // to the usual name.
  if (has_parent_component(name) || stdfs::path(name).is_absolute() || name.starts_with('\\')) return fallback;
  return std::string(name);
}

}  // namespace

// An empty "mcpServers" object gives an empty list, not none; plugin_server_names treats the two
// alike.
std::optional<std::vector<std::string>> plugin_folder_server_names(const stdfs::path& version_folder) {
  const std::optional<json::Value> manifest = read_json_file(version_folder / ".codex-plugin" / "plugin.json");
  const std::optional<json::Value> list = read_json_file(version_folder / server_list_name(manifest));
  if (!list || !list->is_object()) return std::nullopt;
  const auto servers = list->find("mcpServers");
  if (servers == list->end() || !servers->is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, definition] : servers->items()) names.push_back(name);
  return names;
}

std::optional<std::pair<std::string, std::vector<std::string>>> plugin_server_names(const stdfs::path& home,
                                                                                    std::string_view key) {
  // Split at the last "@": "a@b@c" is plugin "a@b" of marketplace "c".
  const std::size_t at = key.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = key.substr(0, at);
  const std::string_view marketplace = key.substr(at + 1);
  // Both halves become folder names in the path below, so they are checked before it is built.
  if (!is_plain_folder_name(name) || !is_plain_folder_name(marketplace)) return std::nullopt;

  std::error_code ec;
  stdfs::directory_iterator versions(home / "plugins" / "cache" / marketplace / name, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (auto it = versions; it != stdfs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the scan but keeps the names found so far.
    if (ec) break;
    if (auto found = plugin_folder_server_names(it->path())) names.insert(names.end(), found->begin(), found->end());
  }
  // Versions of one plugin often repeat a name; unique drops only neighbours, hence the sort
  // first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return std::nullopt;
  return std::pair{std::string(key), std::move(names)};
}

}  // namespace zqv::runtime::home
