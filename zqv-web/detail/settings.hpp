#pragma once
// The few runtime settings the web role reads from the app's "settings.json"
// (owned and written by the desktop app), and the Tavily key from the
// credential store. Nothing is kept: every use reads both afresh, so a change
// in Settings takes effect at the next tool call.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/json/record.hpp"

namespace zqv::secrets {
class CredentialStore;
}

namespace zqv::web {

struct WebSettings {
  std::string provider = "auto";
  bool browser = true;  // pages may be handed to the page renderer
};
inline json::Fields<WebSettings> describe(json::Tag<WebSettings>) {
  return json::Fields<WebSettings>("WebSettings")
      .def("provider", &WebSettings::provider)
      .def("browser", &WebSettings::browser);
}

// One configured model, as the privacy consent reads it.
struct Entry {
  std::string id;
  std::string kind;
  std::string base_url;
};
inline json::Fields<Entry> describe(json::Tag<Entry>) {
  return json::Fields<Entry>("Entry").req("id", &Entry::id).def("kind", &Entry::kind).req("baseUrl", &Entry::base_url);
}

struct SettingsFile {
  WebSettings web;
  std::vector<Entry> models;
  std::string command_approval;
};
inline json::Fields<SettingsFile> describe(json::Tag<SettingsFile>) {
  return json::Fields<SettingsFile>("SettingsFile")
      .def("web", &SettingsFile::web)
      .def("models", &SettingsFile::models)
      .def("commandApproval", &SettingsFile::command_approval);
}

inline constexpr std::string_view kTavilyKeyEntry = "web.tavily.key";

// Never fails: a missing, unreadable or ill-shaped file (one bad model entry
// included) gives the whole default record.
SettingsFile load_web_settings(const std::filesystem::path& app_folder);

// The stored Tavily key, trimmed; only looked up when the provider is exactly
// "tavily". None for any other provider, a missing, unreadable or blank entry.
std::optional<std::string> read_tavily_key(const std::filesystem::path& app_folder, secrets::CredentialStore& store);

}  // namespace zqv::web
