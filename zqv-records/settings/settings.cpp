/*
 * Loads and saves the settings as one JSON document, with `read_settings` as the parser that
 * `load_state` calls.
 */
#include "zqv-records/settings/settings.hpp"

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/state_file.hpp"

namespace zqv::runtime {

Result<Settings> read_settings(std::string_view text) { return json::read<Settings>(text); }

Settings load_settings_file(const std::filesystem::path& path) {
  fs::StateFileOptions options;
  options.naming = {".damaged", /*keep_earlier=*/true};
  options.log_prefix = "[runtime] ";
  // No value means nothing usable was loaded, and the defaults stand in.
  return fs::load_state<Settings>(path, read_settings, options).value.value_or(Settings{});
}

Result<void> save_settings_file(const std::filesystem::path& path, const Settings& settings) {
  // Serialising comes first, so its failure returns before the file is touched.
  ZQV_TRY(const std::string text, json::write_indented(settings));
  fs::WriteOptions options;
  options.temp = fs::TempName::json_tmp;
  options.create_folders = true;
  return fs::write_atomic(path, text, options);
}

}  // namespace zqv::runtime
