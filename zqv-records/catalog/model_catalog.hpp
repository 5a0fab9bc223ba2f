#pragma once
// The built-in model catalog ("data/catalog.json"): the local models the
// runtime can download and run, with their files, memory figures, context
// tiers, sampling and thinking budgets. `FileSource` and `Sampling` also
// serve elsewhere: a custom model's hub file, and the user's sampling
// overrides in "settings.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// How a model that does not fit in graphics memory is split. With `experts`
// the dense weights must stay on the device; with `layers` nothing is held back.
enum class PlacementMode { experts, layers };
inline json::Names<PlacementMode> describe(json::Tag<PlacementMode>) { return {"experts", "layers"}; }

// A file in a repository of the Hugging Face model hub.
struct FileSource {
  std::string repo;      // owner "/" name
  std::string revision;  // commit id
  std::string file;      // name within the repository
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const FileSource&, const FileSource&) = default;
};
inline json::Fields<FileSource> describe(json::Tag<FileSource>) {
  return json::Fields<FileSource>("FileSource")
      .req("repo", &FileSource::repo)
      .req("revision", &FileSource::revision)
      .req("file", &FileSource::file)
      .req("size", &FileSource::size)
      .req("sha256", &FileSource::sha256);
}

// Memory figures of a model, MiB except the KV cache bytes per token.
struct ModelMemory {
  std::uint64_t weights_mib = 0;
  std::uint64_t dense_mib = 0;  // stays on the device when an `experts` model spills
  std::uint64_t compute_mib = 0;
  std::uint64_t kv_bytes_per_token = 0;  // at the 8-bit cache type; 16-bit takes 188/100
  std::uint64_t state_mib_per_slot = 0;
  friend bool operator==(const ModelMemory&, const ModelMemory&) = default;
};
inline json::Fields<ModelMemory> describe(json::Tag<ModelMemory>) {
  return json::Fields<ModelMemory>("ModelMemory")
      .req("weightsMib", &ModelMemory::weights_mib)
      .req("denseMib", &ModelMemory::dense_mib)
      .req("computeMib", &ModelMemory::compute_mib)
      .req("kvBytesPerToken", &ModelMemory::kv_bytes_per_token)
      .req("stateMibPerSlot", &ModelMemory::state_mib_per_slot);
}

// The context shared by the server's slots when the device has at least
// `min_vram_mib` of graphics memory.
struct ContextTier {
  std::uint64_t min_vram_mib = 0;
  std::uint32_t tokens = 0;
  friend bool operator==(const ContextTier&, const ContextTier&) = default;
};
inline json::Fields<ContextTier> describe(json::Tag<ContextTier>) {
  return json::Fields<ContextTier>("ContextTier")
      .req("minVramMib", &ContextTier::min_vram_mib)
      .req("tokens", &ContextTier::tokens);
}

// Sampling settings shared by both presets.
struct Invariants {
  std::uint32_t top_k = 0;
  double min_p = 0;
  double repeat_penalty = 0;
  double frequency_penalty = 0;
  friend bool operator==(const Invariants&, const Invariants&) = default;
};
inline json::Fields<Invariants> describe(json::Tag<Invariants>) {
  return json::Fields<Invariants>("Invariants")
      .req("topK", &Invariants::top_k)
      .req("minP", &Invariants::min_p)
      .req("repeatPenalty", &Invariants::repeat_penalty)
      .req("frequencyPenalty", &Invariants::frequency_penalty);
}

// One sampling preset. A value that is not finite is written as null.
struct Sampling {
  double temperature = 0;
  double top_p = 0;
  double presence_penalty = 0;
  friend bool operator==(const Sampling&, const Sampling&) = default;
};
inline json::Fields<Sampling> describe(json::Tag<Sampling>) {
  return json::Fields<Sampling>("Sampling")
      .req("temperature", &Sampling::temperature)
      .req("topP", &Sampling::top_p)
      .req("presencePenalty", &Sampling::presence_penalty);
}

struct SamplingPresets {
  Sampling precise;  // tool-reliable; with a tuned entry also the server's default
  Sampling prose;    // livelier, for free writing
  friend bool operator==(const SamplingPresets&, const SamplingPresets&) = default;
};
inline json::Fields<SamplingPresets> describe(json::Tag<SamplingPresets>) {
  return json::Fields<SamplingPresets>("SamplingPresets")
      .req("precise", &SamplingPresets::precise)
      .req("prose", &SamplingPresets::prose);
}

// The server's thinking budget by where the model runs; -1 means no limit.
struct ReasoningBudget {
  std::int32_t vram = 0;
  std::int32_t spill = 0;
  std::int32_t cpu = 0;
  friend bool operator==(const ReasoningBudget&, const ReasoningBudget&) = default;
};
inline json::Fields<ReasoningBudget> describe(json::Tag<ReasoningBudget>) {
  return json::Fields<ReasoningBudget>("ReasoningBudget")
      .req("vram", &ReasoningBudget::vram)
      .req("spill", &ReasoningBudget::spill)
      .req("cpu", &ReasoningBudget::cpu);
}

// The least context a conversation slot needs: every request of the agent
// carries its instructions and the tools of the app's own servers, about
// 51,000 tokens before the conversation itself. A smaller slot can't hold
// the first request, or makes the agent compact before every turn.
inline constexpr std::uint32_t kAgentContextTokens = 65536;

// One catalog model. Custom local models are shown in this same form
// (placement `layers`, no vision, not tuned).
struct ModelEntry {
  std::string id;
  std::string display_name;
  std::string quant;
  std::string arch;
  std::string license;
  std::string license_url;
  FileSource source;                 // the weights
  std::optional<FileSource> vision;  // the vision projector, if any
  std::string server_alias;          // the local server's served model name
  PlacementMode placement = PlacementMode::experts;
  ModelMemory memory;
  std::uint32_t max_context = 0;  // per slot, tokens
  std::vector<ContextTier> context_pool;
  Invariants invariants;
  SamplingPresets sampling;
  ReasoningBudget reasoning_budget;
  // Whether the server is started with the invariants and the "precise"
  // preset, and the preset aliases carry their own sampling.
  bool tuned = true;
  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};
inline json::Fields<ModelEntry> describe(json::Tag<ModelEntry>) {
  return json::Fields<ModelEntry>("ModelEntry")
      .req("id", &ModelEntry::id)
      .req("displayName", &ModelEntry::display_name)
      .req("quant", &ModelEntry::quant)
      .req("arch", &ModelEntry::arch)
      .req("license", &ModelEntry::license)
      .req("licenseUrl", &ModelEntry::license_url)
      .req("source", &ModelEntry::source)
      .opt("vision", &ModelEntry::vision)
      .req("serverAlias", &ModelEntry::server_alias)
      .req("placement", &ModelEntry::placement)
      .req("memory", &ModelEntry::memory)
      .req("maxContext", &ModelEntry::max_context)
      .req("contextPool", &ModelEntry::context_pool)
      .req("invariants", &ModelEntry::invariants)
      .req("sampling", &ModelEntry::sampling)
      .req("reasoningBudget", &ModelEntry::reasoning_budget)
      .def("tuned", &ModelEntry::tuned, true);
}

namespace catalog {

struct Catalog {
  std::uint32_t version = 0;
  std::vector<ModelEntry> models;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};
inline json::Fields<Catalog> describe(json::Tag<Catalog>) {
  return json::Fields<Catalog>("Catalog").req("version", &Catalog::version).req("models", &Catalog::models);
}

// Reads a model catalog document; only white space may follow it.
Result<Catalog> read_model_catalog(std::string_view text);

// The built-in catalog, parsed on first use and shared read-only. A built-in
// text that does not read is a defect of the build: the program stops.
const Catalog& builtin_model_catalog();

}  // namespace catalog
}  // namespace zqv::runtime
