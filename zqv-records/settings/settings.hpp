#pragma once
// The runtime settings ("settings.json"): models, the local server,
// sampling, approvals, workspaces, chat defaults and web tools. Every field
// has a value for when the file leaves it out, so "{}" is the default
// settings; unknown keys are skipped on reading and gone after the next save.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/enums.hpp"
#include "zqv-records/settings/models.hpp"

namespace zqv::runtime {

// How the local model server is sized and run.
struct RuntimeSettings {
  std::uint32_t slots = 2;                    // the planner takes 0 as 1 and caps at 2
  std::optional<std::uint32_t> ctx_per_slot;  // none: the planner chooses
  KvPrecision kv = KvPrecision::q8_0;
  std::uint64_t margin_mib = 1024;
  std::optional<std::string> device;  // none: the runtime picks; "cpu": the processor
  std::optional<std::uint64_t> threads;
  std::optional<std::int32_t> reasoning_budget;  // none: the catalog entry's budget
  std::uint32_t idle_unload_secs = 900;
  bool gdn_workaround = false;  // run the first layer on the CPU
  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};
inline json::Fields<RuntimeSettings> describe(json::Tag<RuntimeSettings>) {
  return json::Fields<RuntimeSettings>("RuntimeSettings")
      .def("slots", &RuntimeSettings::slots)
      .def("ctxPerSlot", &RuntimeSettings::ctx_per_slot)
      .def("kv", &RuntimeSettings::kv)
      .def("marginMib", &RuntimeSettings::margin_mib)
      .def("device", &RuntimeSettings::device, json::holds(json::TextKind::name))
      .def("threads", &RuntimeSettings::threads, json::as_usize)
      .def("reasoningBudget", &RuntimeSettings::reasoning_budget)
      .def("idleUnloadSecs", &RuntimeSettings::idle_unload_secs)
      .def("gdnWorkaround", &RuntimeSettings::gdn_workaround);
}

// Sampling values that replace the local model's own; all required.
struct SamplingOverrides {
  Sampling precise;
  Sampling prose;
  std::uint32_t top_k = 0;
  double min_p = 0;
  double repeat_penalty = 0;
  friend bool operator==(const SamplingOverrides&, const SamplingOverrides&) = default;
};
inline json::Fields<SamplingOverrides> describe(json::Tag<SamplingOverrides>) {
  return json::Fields<SamplingOverrides>("SamplingOverrides")
      .req("precise", &SamplingOverrides::precise)
      .req("prose", &SamplingOverrides::prose)
      .req("topK", &SamplingOverrides::top_k)
      .req("minP", &SamplingOverrides::min_p)
      .req("repeatPenalty", &SamplingOverrides::repeat_penalty);
}

// What a new chat may do.
struct ChatDefaults {
  bool change_files = true;
  bool use_tools = true;
  friend bool operator==(const ChatDefaults&, const ChatDefaults&) = default;
};
inline json::Fields<ChatDefaults> describe(json::Tag<ChatDefaults>) {
  return json::Fields<ChatDefaults>("ChatDefaults")
      .def("changeFiles", &ChatDefaults::change_files)
      .def("useTools", &ChatDefaults::use_tools);
}

// Settings of the web tool role, which reads them from the file itself.
struct WebSettings {
  WebProvider provider = WebProvider::automatic;
  bool browser = true;  // open pages that need scripts in the page renderer
  friend bool operator==(const WebSettings&, const WebSettings&) = default;
};
inline json::Fields<WebSettings> describe(json::Tag<WebSettings>) {
  return json::Fields<WebSettings>("WebSettings")
      .def("provider", &WebSettings::provider)
      .def("browser", &WebSettings::browser);
}

struct Settings {
  Source source;
  std::optional<std::filesystem::path> models_dir;  // none: "models" under the runtime root
  RuntimeSettings runtime;
  std::optional<SamplingOverrides> sampling;
  std::vector<CustomModel> custom_models;
  ToolApproval tool_approval = ToolApproval::allow;
  CommandNetwork command_network = CommandNetwork::allow;
  CommandApproval command_approval = CommandApproval::ask;
  std::vector<std::filesystem::path> workspaces;
  std::optional<std::filesystem::path> default_workspace;
  ChatDefaults chat_defaults;
  std::vector<RemoteModel> models;
  std::optional<std::string> default_model;
  std::optional<std::string> default_image_model;
  WebSettings web;
  std::optional<std::string> local_name;  // kept and written back unchanged
  bool codex_plugins = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};
inline json::Fields<Settings> describe(json::Tag<Settings>) {
  return json::Fields<Settings>("Settings")
      .def("source", &Settings::source)
      .def("modelsDir", &Settings::models_dir)
      .def("runtime", &Settings::runtime)
      .def("sampling", &Settings::sampling)
      .def("customModels", &Settings::custom_models)
      .def("toolApproval", &Settings::tool_approval)
      .def("commandNetwork", &Settings::command_network)
      .def("commandApproval", &Settings::command_approval)
      .def("workspaces", &Settings::workspaces)
      .def("defaultWorkspace", &Settings::default_workspace)
      .def("chatDefaults", &Settings::chat_defaults)
      .def("models", &Settings::models)
      .def("defaultModel", &Settings::default_model)
      .def("defaultImageModel", &Settings::default_image_model)
      .def("web", &Settings::web)
      .def("localName", &Settings::local_name)
      .def("codexPlugins", &Settings::codex_plugins);
}

// Reads the complete text of "settings.json"; only white space may stand
// around the one JSON value.
Result<Settings> read_settings(std::string_view text);

// Reads "settings.json". A missing file gives the default settings. A file
// that exists but can't be read or doesn't read as settings is set aside
// (".unreadable" / ".damaged", an earlier copy kept) with a log line, so the
// next save can't overwrite the user's choices; the settings start from the
// defaults.
Settings load_settings_file(const std::filesystem::path& path);

// Writes the whole settings as two-space indented JSON, without a final line
// feed, through the sibling "settings.json.tmp" and a rename; the parent
// folder is created when missing. On failure the old file stays.
Result<void> save_settings_file(const std::filesystem::path& path, const Settings& settings);

}  // namespace zqv::runtime
