#pragma once
// How the runtime reports to the front end: its status (the server's state,
// the settings, the active model's fit, the download, the model lists), the
// "runtime://event" payloads, and the smaller records single runtime calls
// answer with (model rows, slot plans, launch information, smoke results,
// the model services).
//
// Written as values for runtime calls (json::to_value, keys sorted) and as
// compact text for events (json::write_compact, fields in order). No field
// is left out: an absent optional is null.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-records/state/fit.hpp"

namespace zqv::runtime {

// What a starting server is doing.
enum class Step { probing, fitting, loading, connecting, benchmarking };
inline json::Names<Step> describe(json::Tag<Step>) {
  return {"probing", "fitting", "loading", "connecting", "benchmarking"};
}

// The local model server's state.
struct NotConfigured {
  friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Starting {
  Step step = Step::probing;
  friend bool operator==(const Starting&, const Starting&) = default;
};
inline json::Fields<Starting> describe(json::Tag<Starting>) {
  return json::Fields<Starting>("Starting").req("step", &Starting::step);
}
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct ServerError {
  Problem problem;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
inline json::Fields<ServerError> describe(json::Tag<ServerError>) {
  return json::Fields<ServerError>("Error").req("problem", &ServerError::problem);
}
using ServerState = std::variant<NotConfigured, Stopped, Starting, Ready, ServerError>;
inline json::Tagged<ServerState> describe(json::Tag<ServerState>) {
  return json::Tagged<ServerState>("ServerState", "kind")
      .variant<NotConfigured>("notConfigured")
      .variant<Stopped>("stopped")
      .variant<Starting>("starting")
      .variant<Ready>("ready")
      .variant<ServerError>("error");
}

// The state's plain name, as a model choice's `state` shows it:
// "notSetUp", "stopped", "starting", "ready" or "error".
std::string_view server_state_label(const ServerState& state);

// How one model fits the computer.
struct ModelFit {
  std::string label;
  bool vision = false;
  std::uint32_t context_window = 0;
  std::uint32_t slots = 0;
  std::optional<std::string> device;
  std::optional<FitVerdict> verdict;
  std::optional<Placement> placement;
  std::vector<Problem> warnings;
  friend bool operator==(const ModelFit&, const ModelFit&) = default;
};
inline json::Fields<ModelFit> describe(json::Tag<ModelFit>) {
  return json::Fields<ModelFit>("ModelFit")
      .req("label", &ModelFit::label)
      .req("vision", &ModelFit::vision)
      .req("contextWindow", &ModelFit::context_window)
      .req("slots", &ModelFit::slots)
      .opt("device", &ModelFit::device)
      .opt("verdict", &ModelFit::verdict)
      .opt("placement", &ModelFit::placement)
      .req("warnings", &ModelFit::warnings);
}

// One model a conversation can use: the local model ("local") or a remote one.
struct ModelChoice {
  std::string id;
  std::optional<std::string> name;
  std::string kind;  // "local", "service" or "server"
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> origin;  // of a remote model's address
  std::string slug;                   // the name the Responses shim serves it under
  bool vision = false;
  bool edits = false;
  std::optional<std::uint32_t> context_window;
  std::string state;  // the local server's plain state name; "ready" for a remote model
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};
inline json::Fields<ModelChoice> describe(json::Tag<ModelChoice>) {
  return json::Fields<ModelChoice>("ModelChoice")
      .req("id", &ModelChoice::id)
      .opt("name", &ModelChoice::name)
      .req("kind", &ModelChoice::kind)
      .opt("provider", &ModelChoice::provider)
      .opt("model", &ModelChoice::model)
      .opt("origin", &ModelChoice::origin)
      .req("slug", &ModelChoice::slug)
      .req("vision", &ModelChoice::vision)
      .req("edits", &ModelChoice::edits)
      .opt("contextWindow", &ModelChoice::context_window)
      .req("state", &ModelChoice::state);
}

// Whether the command sandbox can keep the agent inside its folder here.
enum class Sandbox { ready, missing };
inline json::Names<Sandbox> describe(json::Tag<Sandbox>) { return {"ready", "missing"}; }

struct RuntimeStatus {
  ServerState phase;
  Settings settings;
  bool has_api_key = false;  // the external source's key is saved for its origin
  std::optional<std::string> api_key_origin;
  std::optional<ModelFit> active;
  std::optional<DownloadStatus> download;
  std::filesystem::path models_dir;
  std::filesystem::path workspace;
  std::vector<ModelChoice> models;  // the local model first, then remote chat models
  std::string default_model;
  std::vector<ModelChoice> image_models;
  std::optional<std::string> default_image_model;
  std::uint64_t config_generation = 0;  // the agent is launched again when it changes
  std::uint64_t tools_generation = 0;   // the front end reloads the tool list when it changes
  Sandbox sandbox = Sandbox::ready;
  bool web_render = false;
  bool web_key = false;
  friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};
inline json::Fields<RuntimeStatus> describe(json::Tag<RuntimeStatus>) {
  return json::Fields<RuntimeStatus>("RuntimeStatus")
      .req("phase", &RuntimeStatus::phase)
      .req("settings", &RuntimeStatus::settings)
      .req("hasApiKey", &RuntimeStatus::has_api_key)
      .opt("apiKeyOrigin", &RuntimeStatus::api_key_origin)
      .opt("active", &RuntimeStatus::active)
      .opt("download", &RuntimeStatus::download)
      .req("modelsDir", &RuntimeStatus::models_dir)
      .req("workspace", &RuntimeStatus::workspace)
      .req("models", &RuntimeStatus::models)
      .req("defaultModel", &RuntimeStatus::default_model)
      .req("imageModels", &RuntimeStatus::image_models)
      .opt("defaultImageModel", &RuntimeStatus::default_image_model)
      .req("configGeneration", &RuntimeStatus::config_generation)
      .req("toolsGeneration", &RuntimeStatus::tools_generation)
      .req("sandbox", &RuntimeStatus::sandbox)
      .req("webRender", &RuntimeStatus::web_render)
      .req("webKey", &RuntimeStatus::web_key);
}

// A conversation whose request the local model is reading: of the prompt's
// tokens it had to read (those not in its cache), how many it has.
struct PromptReadingStatus {
  std::string conversation;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const PromptReadingStatus&, const PromptReadingStatus&) = default;
};
inline json::Fields<PromptReadingStatus> describe(json::Tag<PromptReadingStatus>) {
  return json::Fields<PromptReadingStatus>("PromptReadingStatus")
      .req("conversation", &PromptReadingStatus::conversation)
      .req("done", &PromptReadingStatus::done)
      .req("total", &PromptReadingStatus::total);
}

// The local model's work line: the conversations whose model requests wait
// for a free slot, and those whose request it is reading.
struct QueueStatus {
  std::vector<std::string> waiting;
  std::vector<PromptReadingStatus> reading;
  friend bool operator==(const QueueStatus&, const QueueStatus&) = default;
};
inline json::Fields<QueueStatus> describe(json::Tag<QueueStatus>) {
  return json::Fields<QueueStatus>("QueueStatus")
      .req("waiting", &QueueStatus::waiting)
      .def("reading", &QueueStatus::reading);
}
// The usage counters changed.
struct UsageChanged {
  friend bool operator==(const UsageChanged&, const UsageChanged&) = default;
};

// The payload of one "runtime://event": "type" first, then the variant's
// record inline.
using Event = std::variant<RuntimeStatus, DownloadStatus, QueueStatus, UsageChanged>;
inline json::Tagged<Event> describe(json::Tag<Event>) {
  return json::Tagged<Event>("RuntimeEvent", "type")
      .variant<RuntimeStatus>("status")
      .variant<DownloadStatus>("download")
      .variant<QueueStatus>("queue")
      .variant<UsageChanged>("usage");
}

// A model's slot plan: the memory plan's members, then the slots.
struct SlotsInfo {
  MemoryPlan plan;
  std::uint32_t slots = 0;
  std::uint32_t ctx_per_slot = 0;          // in use
  std::uint32_t default_ctx_per_slot = 0;  // what the plan would choose by itself
  friend bool operator==(const SlotsInfo&, const SlotsInfo&) = default;
};
inline json::Fields<SlotsInfo> describe(json::Tag<SlotsInfo>) {
  return json::Fields<SlotsInfo>("SlotsInfo")
      .flatten(&SlotsInfo::plan)
      .req("slots", &SlotsInfo::slots)
      .req("ctxPerSlot", &SlotsInfo::ctx_per_slot)
      .req("defaultCtxPerSlot", &SlotsInfo::default_ctx_per_slot);
}

// A model as the model list shows it: the catalog entry's members, then its
// local state.
struct ModelRow {
  ModelEntry entry;
  std::optional<std::string> custom;  // "file" or "hub" for a custom model
  std::optional<std::filesystem::path> path;
  bool installed = false;
  bool vision_installed = false;
  bool bundled = false;  // included with the app
  std::uint64_t resumable_bytes = 0;
  std::optional<SlotsInfo> fit;
  // Whether the entry's context is the model's own: a custom model's is
  // assumed until its file's header is read.
  bool context_known = true;
  friend bool operator==(const ModelRow&, const ModelRow&) = default;
};
inline json::Fields<ModelRow> describe(json::Tag<ModelRow>) {
  return json::Fields<ModelRow>("ModelRow")
      .flatten(&ModelRow::entry)
      .opt("custom", &ModelRow::custom)
      .opt("path", &ModelRow::path)
      .req("installed", &ModelRow::installed)
      .req("visionInstalled", &ModelRow::vision_installed)
      .req("bundled", &ModelRow::bundled)
      .req("resumableBytes", &ModelRow::resumable_bytes)
      .opt("fit", &ModelRow::fit)
      .req("contextKnown", &ModelRow::context_known);
}

// How the agent is started; `env` is written as [name, value] pairs in order.
struct LaunchInfo {
  std::filesystem::path codex_home;
  std::filesystem::path workspace;
  std::vector<std::pair<std::string, std::string>> env;
  friend bool operator==(const LaunchInfo&, const LaunchInfo&) = default;
};
inline json::Fields<LaunchInfo> describe(json::Tag<LaunchInfo>) {
  return json::Fields<LaunchInfo>("LaunchInfo")
      .req("codexHome", &LaunchInfo::codex_home)
      .req("workspace", &LaunchInfo::workspace)
      .req("env", &LaunchInfo::env);
}

// The result of a test request that asks the model to call a tool.
struct SmokeResult {
  bool ok = false;
  std::optional<std::string> tool_call;
  std::optional<std::string> arguments;  // as the model sent them
  std::uint64_t latency_ms = 0;
  std::optional<Problem> problem;
  friend bool operator==(const SmokeResult&, const SmokeResult&) = default;
};
inline json::Fields<SmokeResult> describe(json::Tag<SmokeResult>) {
  return json::Fields<SmokeResult>("SmokeResult")
      .req("ok", &SmokeResult::ok)
      .opt("toolCall", &SmokeResult::tool_call)
      .opt("arguments", &SmokeResult::arguments)
      .req("latencyMs", &SmokeResult::latency_ms)
      .opt("problem", &SmokeResult::problem);
}

// A model service the runtime knows, as the "providers" answer lists it.
struct ProviderEntry {
  std::string id;
  std::string name;
  std::string base_url;
  std::string keys_url;  // where the user gets a key
  bool images = false;   // the service also makes images
  friend bool operator==(const ProviderEntry&, const ProviderEntry&) = default;
};
inline json::Fields<ProviderEntry> describe(json::Tag<ProviderEntry>) {
  return json::Fields<ProviderEntry>("ProviderEntry")
      .req("id", &ProviderEntry::id)
      .req("name", &ProviderEntry::name)
      .req("baseUrl", &ProviderEntry::base_url)
      .req("keysUrl", &ProviderEntry::keys_url)
      .req("images", &ProviderEntry::images);
}

}  // namespace zqv::runtime
