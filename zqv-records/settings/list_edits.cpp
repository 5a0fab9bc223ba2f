/*
 * Edits the runtime's model and workspace lists in place and compares agent configuration texts.
 * The removals take out every match and do nothing when there is none; the comparison first strips
 * one key from both texts.
 */
#include "zqv-records/settings/list_edits.hpp"

#include "zqv-core/fs/paths.hpp"
#include "zqv-core/toml/document.hpp"

namespace zqv::runtime {
namespace {

// The configuration text with [mcp_servers.media]'s "enabled" taken out.
std::string without_media_switch(std::string_view text) {
  Result<toml::Document> doc = toml::Document::parse(text);
  // Unparsed text comes back unchanged, so two broken texts are equal only when they match byte
  // for byte.
  if (!doc) return std::string(text);
  if (toml::Item* media = doc->get({"mcp_servers", "media"}))
    if (toml::TableLike* table = media->as_table_like()) table->remove("enabled");
  return doc->to_string();
}

}  // namespace

void added_model_entries(const std::vector<RemoteModel>& models, std::vector<AgentCatalogEntry>& out) {
  for (const RemoteModel& m : models) {
    if (m.purpose == Purpose::image) continue;
    // The id "0a1b" gives "zqv-m-0a1b", used both as the slug and as the shown name.
    const std::string slug = "zqv-m-" + m.id;
    out.push_back(
        {slug, slug, "A model the person added; it keeps its server's sampling.", m.context_window, m.vision});
  }
}

void drop_remote_model(std::vector<RemoteModel>& models, std::string_view id) {
  std::erase_if(models, [&](const RemoteModel& m) { return m.id == id; });
}

void drop_custom_model(std::vector<CustomModel>& models, std::string_view id) {
  std::erase_if(models, [&](const CustomModel& m) { return m.id == id; });
}

void drop_workspace(std::vector<std::filesystem::path>& workspaces, const std::filesystem::path& path) {
  std::erase_if(workspaces, [&](const std::filesystem::path& w) { return fs::same_path(w, path); });
}

bool config_text_differs(std::string_view a, std::string_view b) {
  // Texts that differ only in "enabled = true" against "enabled = false" become equal here.
  return without_media_switch(a) != without_media_switch(b);
}

}  // namespace zqv::runtime
