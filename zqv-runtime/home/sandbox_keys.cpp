/*
 * Reads a config text to tell whether it already chooses a Windows sandbox, by the mode in
 * windows.sandbox or else by either of two feature flags. Text that doesn't parse counts as not
 * configured.
 */
#include "zqv-runtime/home/detail/sandbox_keys.hpp"

#include "zqv-core/toml/document.hpp"

namespace zqv::runtime::home {

namespace {

bool is_true(const toml::Item* item) { return item && item->as_bool() == true; }

}  // namespace

bool windows_sandbox_configured(std::string_view config_text) {
  Result<toml::Document> document = toml::Document::parse(config_text);
  if (!document) return false;
  if (const toml::Item* sandbox = document->get({"windows", "sandbox"}); sandbox && sandbox->as_string()) {
    const std::string& mode = *sandbox->as_string();
    // Another mode decides nothing: the flags below still can.
    if (mode == "elevated" || mode == "unelevated" || mode == "mxc") return true;
  }
  return is_true(document->get({"features", "windows_sandbox"})) ||
         is_true(document->get({"features", "windows_sandbox_elevated"}));
}

bool sandbox_setup_needed(const std::filesystem::path&) { return false; }

}  // namespace zqv::runtime::home
