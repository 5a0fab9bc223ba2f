/*
 * Picks model files out of a parsed JSON listing by testing each entry's "path" string, with
 * entries that lack one treated as having an empty path.
 */
#include "zqv-runtime/home/detail/hub_listing.hpp"

#include "zqv-core/text/unicode.hpp"

namespace zqv::runtime::home {

namespace {

// The view points into the entry's own string, so the entry must outlive it.
std::string_view path_of(const json::Value& entry) {
  if (!entry.is_object()) return {};
  const auto found = entry.find("path");
  if (found == entry.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

}  // namespace

bool hub_gguf_listed(const json::Value& entry) {
  const std::string_view path = path_of(entry);
  return path.ends_with(".gguf") && text::to_lower(path).find("mmproj") == std::string::npos;
}

bool hub_file_matches_name(std::string_view wanted, const json::Value& entry) {
  const std::string path = text::to_lower(path_of(entry));
  // `wanted` must already be lower case. The slash check lets "model.gguf" match "q4/model.gguf"
  // but not "mymodel.gguf".
  return path == wanted ||
         (path.size() > wanted.size() && path.ends_with(wanted) && path[path.size() - wanted.size() - 1] == '/');
}

bool hub_file_contains(std::string_view wanted, const json::Value& entry) {
  return text::to_lower(path_of(entry)).find(wanted) != std::string::npos;
}

std::vector<std::string> hub_file_paths(const json::Value& listing) {
  std::vector<std::string> paths;
  if (!listing.is_array()) return paths;
  for (const json::Value& entry : listing) paths.emplace_back(path_of(entry));
  return paths;
}

}  // namespace zqv::runtime::home
