#pragma once
// Small edits and checks on the lists the runtime keeps: the agent's catalog
// entries for the models the user added, removals by id or path, skill
// de-duplication and the comparison of two agent configuration texts.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-records/settings/models.hpp"

namespace zqv::runtime {

// One entry of the agent's model catalog. The two preset entries carry no
// context window and no vision of their own.
struct AgentCatalogEntry {
  std::string slug;        // the model name the agent is given
  std::string shown_name;  // the name the agent shows
  std::string description;
  std::optional<std::uint32_t> context_window;
  std::optional<bool> vision;
  friend bool operator==(const AgentCatalogEntry&, const AgentCatalogEntry&) = default;
};

// Appends one entry per chat model among `models` (image models are
// skipped), named "zqv-m-" + id; callers put them after the preset entries.
void added_model_entries(const std::vector<RemoteModel>& models, std::vector<AgentCatalogEntry>& out);

// Removals by exact id; the order of what stays is kept.
void drop_remote_model(std::vector<RemoteModel>& models, std::string_view id);
void drop_custom_model(std::vector<CustomModel>& models, std::string_view id);

// Removes every workspace that is the same path as `path` (`fs::same_path`:
// a trailing separator doesn't count, letter case does).
void drop_workspace(std::vector<std::filesystem::path>& workspaces, const std::filesystem::path& path);

// On a list sorted by name, keeps the first entry of each name.
template <class Entry>
void dedup_skills(std::vector<Entry>& sorted) {
  auto same_name = [](const Entry& a, const Entry& b) { return a.name == b.name; };
  sorted.erase(std::unique(sorted.begin(), sorted.end(), same_name), sorted.end());
}

// True when two texts of the agent's "config.toml" differ other than in the
// media server's "enabled" key ([mcp_servers.media]). A text that is not
// valid TOML is compared as it stands.
bool config_text_differs(std::string_view a, std::string_view b);

}  // namespace zqv::runtime
