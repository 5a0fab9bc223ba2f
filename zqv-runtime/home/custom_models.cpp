/*
 * Turns a user's choice of model into an entry for the model list. For a hub repository, the
 * listing is narrowed to one GGUF entry, or to a refusal that carries the paths involved. For a
 * local file, the header and then the tensor table must pass before a CustomModel is built from
 * the path, the size and the header's facts. A CustomModel of either kind then becomes a
 * ModelEntry, with fixed figures for what isn't measured and the remaining settings copied from a
 * base entry. Nothing is kept between calls.
 */
#include "zqv-runtime/home/custom_models.hpp"

#include <algorithm>
#include <system_error>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/detail/hub_listing.hpp"
#include "zqv-runtime/home/detail/patterns.hpp"
#include "zqv-runtime/home/gguf_header.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint32_t kMinContext = 4096;
constexpr std::uint32_t kMaxContext = 262144;
// Taken as it stands when the header gave no context length; the two bounds above apply only to a
// length that is known.
constexpr std::uint32_t kUnknownContext = 32768;
// Two slots of what the agent needs, the default slot count.
constexpr std::uint32_t kMaxPoolTokens = 2 * kAgentContextTokens;

std::string joined_paths(const std::vector<const json::Value*>& entries, std::string_view between) {
  std::string text;
  for (const json::Value* entry : entries) {
    if (!text.empty()) text += between;
    text += entry->at("path").get<std::string>();
  }
  return text;
}

// Entries must pass here before joined_paths or is_split sees them: both read "path" as a string
// without a test, and the JSON library throws when it is absent or of another type.
bool listed_file(const json::Value& entry) {
  if (!entry.is_object()) return false;
  const auto type = entry.find("type");
  const auto path = entry.find("path");
  return type != entry.end() && *type == "file" && path != entry.end() && path->is_string() &&
         path->get_ref<const std::string&>().size() > 4 && hub_gguf_listed(entry);
}

bool is_split(const json::Value* entry) { return is_split_gguf_part(entry->at("path").get<std::string>()); }

}  // namespace

Result<json::Value> pick_hub_file(const json::Value& listing, std::string_view repo, std::string_view pattern) {
  std::vector<const json::Value*> listed;
  if (listing.is_array())
    for (const json::Value& entry : listing)
      if (listed_file(entry)) listed.push_back(&entry);

  const std::string wanted = text::to_lower(pattern);
  // "tiny.gguf" is a whole name, so it finds "q4/Tiny.gguf" but not "my-tiny.gguf"; "tiny" alone
  // is searched for anywhere in the path and finds both.
  const bool whole_name = wanted.size() >= 5 && wanted.ends_with(".gguf");
  std::vector<const json::Value*> matches;
  for (const json::Value* entry : listed)
    if (whole_name ? hub_file_matches_name(wanted, *entry) : hub_file_contains(wanted, *entry))
      matches.push_back(entry);

  // Nothing to match against: no pattern would do, so none is named.
  if (listed.empty()) return fail(Problem("hubNoGguf").with_str_param("repo", repo).into_error());
  if (matches.empty()) {
    return fail(Problem("hubNoMatch")
                    .with_str_param("repo", repo)
                    .with_str_param("pattern", pattern)
                    .with_detail(joined_paths(listed, "\n"))
                    .into_error());
  }
  // all_of is true for an empty list, so the empty case has to be refused first. When parts match
  // together with an unsplit file, this test fails and the choice is reported as ambiguous
  // instead.
  if (std::all_of(matches.begin(), matches.end(), is_split)) {
    return fail(Problem("hubSplitUnsupported")
                    .with_string_param("file", matches.front()->at("path").get<std::string>())
                    .into_error());
  }
  // The names go in the sentence, since the person picks one of them next,
  // and the paths one per line in the detail, as for no match.
  if (matches.size() > 1) {
    return fail(Problem("hubAmbiguous")
                    .with_u64_param("count", matches.size())
                    .with_string_param("files", text::clean_display_text(joined_paths(matches, ", ")))
                    .with_detail(joined_paths(matches, "\n"))
                    .into_error());
  }
  // Returns a copy, since the collected pointers lead into the caller's listing.
  return *matches.front();
}

Error gguf_refusal(const stdfs::path& path, const Error& error) {
  if (gguf_cut_short(error)) {
    return Problem("modelFileDamaged")
        .with_string_param("file", text::path_text(path.filename()))
        .with_detail(error.full_text())
        .into_error();
  }
  return Problem("notGguf").with_detail(error.full_text()).into_error();
}

Result<CustomModel> inspect_model_file(const stdfs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = stdfs::file_size(path, ec);
  if (ec) return fail(Problem("modelFileUnreadable").with_detail(ec.message()).into_error());
  Result<GgufHeader> header = read_gguf_header(path);
  if (!header) return fail(gguf_refusal(path, header.error()));
  // The header can be whole while the tensor data behind it is cut off, so this second pass opens
  // the file again and compares the tensor table with the file's size.
  if (Result<void> whole = check_gguf_tensor_data(path); !whole) return fail(gguf_refusal(path, whole.error()));

  const std::string path_text = text::path_text(path);
  const crypto::Sha256Digest digest = crypto::sha256(path_text);
  CustomModel model;
  // Eight digest bytes give the 16 hex digits. Only the path goes in, so new contents at the same
  // path keep the id, while a moved file gets another one.
  model.id = "file:" + crypto::hex_encode(crypto::digest_bytes(digest).substr(0, 8));
  model.display_name = header->name.value_or(text::path_text(path.stem()));
  model.source = CustomFile{path, size};
  model.architecture = header->architecture;
  model.context_length = header->context_length;
  return model;
}

ModelEntry custom_model_entry(const CustomModel& model, const ModelEntry& base) {
  ModelEntry entry;
  entry.id = model.id;
  entry.display_name = model.display_name;
  if (const auto* hub = std::get_if<CustomHub>(&model.source)) {
    entry.license_url = std::string(kModelHubAddress) + "/" + hub->file.repo;
    entry.source = hub->file;
  } else {
    const auto& file = std::get<CustomFile>(model.source);
    entry.source = FileSource{"", "", text::path_text(file.path.filename()), file.size, ""};
  }
  // Reads the file name out of entry.source, so it has to come after the branch that sets it.
  entry.quant = std::string(quant_tag(entry.source.file).value_or(""));
  entry.arch = model.architecture.value_or("unknown");
  entry.placement = PlacementMode::layers;
  entry.tuned = false;
  // The division drops the remainder: a file of 1.9 MiB counts as 1.
  entry.memory = ModelMemory{.weights_mib = entry.source.size / (1024 * 1024),
                             .dense_mib = 512,
                             .compute_mib = 0,
                             .kv_bytes_per_token = 0,
                             .state_mib_per_slot = 0};
  // Clamping is done in 64 bits before the cast, so a huge header value can't wrap to a small one.
  // A length of 2048 becomes 4096, 131072 stays, and 1000000 becomes 262144.
  entry.max_context =
      model.context_length
          ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*model.context_length, kMinContext, kMaxContext))
          : kUnknownContext;
  // The entry's context is at most 262144, so doubling it fits in 32 bits. An unknown context of
  // 32768 asks for 65536 tokens, before the cap.
  entry.context_pool = {ContextTier{0, std::min(entry.max_context * 2, kMaxPoolTokens)}};
  entry.invariants = base.invariants;
  entry.sampling = base.sampling;
  entry.reasoning_budget = base.reasoning_budget;
  entry.server_alias = server_alias_for(model.display_name);
  return entry;
}

// Each character that isn't kept becomes one "-", and runs aren't merged: "My Model 2.5 (Q4)"
// gives "my-model-2.5--q4-", then loses the dash at its end. Different display names can therefore
// share an alias.
std::string server_alias_for(std::string_view display_name) {
  std::string alias;
  text::for_each_char(text::to_lower(display_name), [&](char32_t c) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    alias += kept ? static_cast<char>(c) : '-';
  });
  const std::size_t first = alias.find_first_not_of('-');
  // An empty name, or one with no kept character, has nothing left to trim and gets a fixed alias.
  if (first == std::string::npos) return "custom-model";
  return alias.substr(first, alias.find_last_not_of('-') - first + 1);
}

}  // namespace zqv::runtime::home
