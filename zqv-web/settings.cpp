/*
 * Reads the web settings and the Tavily key; a missing or unreadable settings file gives default
 * settings, not an error.
 */
#include "zqv-web/detail/settings.hpp"

#include "zqv-core/fs/file.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::web {

SettingsFile load_web_settings(const std::filesystem::path& app_folder) {
  Result<std::string> bytes = fs::read_file(app_folder / "settings.json");
  if (!bytes) return {};
  Result<SettingsFile> file = json::read<SettingsFile>(*bytes);
  if (!file) return {};
  return std::move(*file);
}

// The store is asked only when Tavily is the chosen provider. A failed read, no entry and a blank
// key all mean no key.
std::optional<std::string> read_tavily_key(const std::filesystem::path& app_folder, secrets::CredentialStore& store) {
  if (load_web_settings(app_folder).web.provider != "tavily") return std::nullopt;
  Result<std::optional<std::string>> stored = store.get(kTavilyKeyEntry);
  if (!stored || !*stored) return std::nullopt;
  std::string key(text::trim(**stored));
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace zqv::web
