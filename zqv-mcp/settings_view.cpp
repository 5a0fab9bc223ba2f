/*
 * Two early returns fold a failed read, a failed parse and a non-object into one result, so
 * callers need no error path.
 */
#include "zqv-mcp/settings_view.hpp"

#include "zqv-core/fs/file.hpp"

namespace zqv::mcp {

json::Value read_settings_view(const std::filesystem::path& app_folder) {
  Result<std::string> bytes = fs::read_file(app_folder / "settings.json");
  if (!bytes) return json::Value::object();
  Result<json::Value> value = json::parse(*bytes);
  if (!value || !value->is_object()) return json::Value::object();
  return std::move(*value);
}

}  // namespace zqv::mcp
