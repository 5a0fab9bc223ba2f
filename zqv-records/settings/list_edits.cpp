#include "zqv-records/settings/detail/list_edits.hpp"

#include "zqv-core/toml/document.hpp"

namespace zqv::runtime {
namespace {

// A path as its root and its named parts. Only "/" separates on this
// platform; a leading "." of a relative path is a part of its own.
struct PathParts {
  bool rooted = false;
  std::vector<std::string_view> names;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

PathParts parts_of(std::string_view text) {
  PathParts out;
  out.rooted = text.starts_with('/');
  bool first = true;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view name = text.substr(start, slash - start);
    if (!name.empty() && (name != "." || (first && !out.rooted))) out.names.push_back(name);
    if (!name.empty()) first = false;
    start = slash + 1;
  }
  return out;
}

// The configuration text with [mcp_servers.media]'s "enabled" taken out.
std::string without_media_switch(std::string_view text) {
  Result<toml::Document> doc = toml::Document::parse(text);
  if (!doc) return std::string(text);
  if (toml::Item* media = doc->get({"mcp_servers", "media"}))
    if (toml::TableLike* table = media->as_table_like()) table->remove("enabled");
  return doc->to_string();
}

}  // namespace

void added_model_entries(const std::vector<RemoteModel>& models, std::vector<AgentCatalogEntry>& out) {
  for (const RemoteModel& m : models) {
    if (m.purpose == Purpose::image) continue;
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

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || parts_of(a.native()) == parts_of(b.native());
}

void drop_workspace(std::vector<std::filesystem::path>& workspaces, const std::filesystem::path& path) {
  std::erase_if(workspaces, [&](const std::filesystem::path& w) { return same_path(w, path); });
}

bool config_text_differs(std::string_view a, std::string_view b) {
  return without_media_switch(a) != without_media_switch(b);
}

}  // namespace zqv::runtime
