/*
 * Turns single JSON entries of model lists into OfferedModel values, and compares one sampling
 * parameter with its expected number. The readers share the lookup helpers at the top, which
 * answer null for a missing member or a wrong type, so a malformed entry ends as an empty optional
 * or a default. A reader settles the id first, applies its filters, then fills the remaining
 * fields. Nothing is kept between calls, and pointers from the helpers lead into the caller's
 * JSON, which has to outlive them.
 */
#include "zqv-records/state/offered_models.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zqv-core/text/unicode.hpp"

namespace zqv::runtime {
namespace {

using json::Value;

// A value that isn't an object gives null just as a missing key does, so lookups can be chained
// without checking types first. A member holding JSON null still gives a pointer, to that null
// value.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A window is taken only from a non-negative integer; beyond 32 bits it is capped.
std::optional<std::uint32_t> context_window(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  // The minimum is taken in 64 bits, before narrowing: 4294967296 becomes 4294967295, where a bare
  // cast would wrap it to 0.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
}

// Compares whole elements, case included, and skips those that aren't text. Null is allowed so
// that a result of member() can be passed straight in.
bool array_holds_text(const Value* array, std::string_view text) {
  if (array == nullptr || !array->is_array()) return false;
  return std::any_of(array->begin(), array->end(),
                     [&](const Value& v) { return v.is_string() && v.get_ref<const std::string&>() == text; });
}

// The value at a path of members, or null.
const Value* at_path(const Value& root, std::initializer_list<std::string_view> path) {
  const Value* node = &root;
  for (std::string_view key : path)
    if ((node = member(*node, key)) == nullptr) return nullptr;
  return node;
}

// Falls back to the id only when the member is missing or isn't text; an empty name is kept as it
// is.
std::string name_or(const Value& entry, std::string_view key, const std::string& id) {
  const std::string* name = text_member(entry, key);
  return name != nullptr ? *name : id;
}

struct GoogleEntry {
  std::string id;
  bool generates = false;
};

std::optional<GoogleEntry> google_entry(const Value& entry) {
  const std::string* name = text_member(entry, "name");
  if (name == nullptr) return std::nullopt;
  std::string_view id = *name;
  // Cuts the 7 bytes of "models/", so "models/gemini-x" becomes "gemini-x"; an id without the
  // prefix stays whole.
  if (id.starts_with("models/")) id.remove_prefix(7);
  return GoogleEntry{std::string(id), array_holds_text(member(entry, "supportedGenerationMethods"), "generateContent")};
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Leaves window and tools unknown and sets `edits` to true, which a reader that knows better has
// to overwrite.
OfferedModel image_model(std::string id, std::string name) {
  return OfferedModel{std::move(id), std::move(name), std::nullopt, false, std::nullopt, true};
}

// Plain decimal text of a number: integers without a fraction ("20"),
// other values in their shortest digits, never with an exponent.
std::string plain_decimal(const Value& number) {
  // Unsigned numbers are taken first so that values above the signed 64-bit range keep their
  // digits.
  if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
  const double x = number.get<double>();
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15) return fmt::format("{:.0f}", x);
  std::string text = fmt::format("{}", x);
  // Small values come out with an exponent: 0.00001 gives "1e-05". Those are printed again with 20
  // fixed places and lose their trailing zeros, which gives "0.00001".
  if (text.find('e') == std::string::npos) return text;
  text = fmt::format("{:.20f}", x);
  text.erase(text.find_last_not_of('0') + 1);
  return text;
}

}  // namespace

std::optional<OfferedModel> read_google_chat_model(const Value& entry) {
  std::optional<GoogleEntry> google = google_entry(entry);
  if (!google || !google->generates || !google->id.starts_with("gemini")) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kExcluded = {"embedding", "tts",   "image", "banana",
                                                                "live",      "audio", "aqa"};
  // The words match anywhere in the id, so "gemini-x-image" is left out here and picked up by the
  // image reader instead.
  for (std::string_view word : kExcluded)
    if (contains(google->id, word)) return std::nullopt;
  // The name has to be built before the id is moved out below, since it may be a copy of that id.
  std::string name = name_or(entry, "displayName", google->id);
  return OfferedModel{
      std::move(google->id), std::move(name), context_window(entry, "inputTokenLimit"), true, std::nullopt, false};
}

std::optional<OfferedModel> read_google_image_model(const Value& entry) {
  std::optional<GoogleEntry> google = google_entry(entry);
  if (!google || !google->generates) return std::nullopt;
  if (!contains(google->id, "image") && !contains(google->id, "banana")) return std::nullopt;
  // "imagen" contains "image" and would pass the test above, so these ids need their own
  // exclusion. No "gemini" prefix is asked for.
  if (google->id.starts_with("imagen")) return std::nullopt;
  std::string name = name_or(entry, "displayName", google->id);
  return image_model(std::move(google->id), std::move(name));
}

std::optional<OfferedModel> read_openai_image_model(const Value& entry) {
  const std::string* id = text_member(entry, "id");
  if (id == nullptr || !(id->starts_with("gpt-image") || id->starts_with("chatgpt-image"))) return std::nullopt;
  return image_model(*id, *id);
}

std::optional<OfferedModel> read_plain_image_model(const Value& entry) {
  const std::string* id = text_member(entry, "id");
  if (id == nullptr) return std::nullopt;
  return image_model(*id, *id);
}

std::optional<OfferedModel> read_openrouter_image_model(const Value& entry) {
  const std::string* id = text_member(entry, "id");
  if (id == nullptr) return std::nullopt;
  OfferedModel model = image_model(*id, name_or(entry, "name", *id));
  const Value* max = at_path(entry, {"supported_parameters", "input_references", "max"});
  // A "max" of 4 means the model edits; 0, a missing member anywhere on the path or a value that
  // isn't an unsigned integer means it doesn't.
  model.edits = max != nullptr && max->is_number_unsigned() && max->get<std::uint64_t>() != 0;
  return model;
}

std::optional<OfferedModel> read_anthropic_model(const Value& entry) {
  const std::string* id = text_member(entry, "id");
  if (id == nullptr) return std::nullopt;
  bool vision = true;
  // Without a capabilities object the model is kept and vision assumed. With one, a missing
  // adaptive flag drops the model just as false does, while a missing image flag leaves vision
  // true.
  if (const Value* capabilities = member(entry, "capabilities"); capabilities && capabilities->is_object()) {
    const Value* adaptive = at_path(*capabilities, {"thinking", "types", "adaptive", "supported"});
    if (adaptive == nullptr || !adaptive->is_boolean() || !adaptive->get<bool>()) return std::nullopt;
    const Value* image = at_path(*capabilities, {"image_input", "supported"});
    if (image != nullptr && image->is_boolean()) vision = image->get<bool>();
  }
  return OfferedModel{
      *id, name_or(entry, "display_name", *id), context_window(entry, "max_input_tokens"), vision, true, false};
}

std::optional<OfferedModel> read_xai_chat_model(const Value& entry, const std::vector<OfferedModel>& context_table) {
  const std::string* id = text_member(entry, "id");
  if (id == nullptr) return std::nullopt;
  std::vector<std::string_view> names = {*id};
  if (const Value* aliases = member(entry, "aliases"); aliases && aliases->is_array())
    for (const Value& alias : *aliases)
      if (alias.is_string()) names.push_back(alias.get_ref<const std::string&>());
  std::optional<std::uint32_t> window;
  // Table order decides, not alias order: the first row whose id is among the names ends the
  // search, even if its own window is unknown.
  for (const OfferedModel& known : context_table) {
    if (std::find(names.begin(), names.end(), known.id) == names.end()) continue;
    window = known.context_window;
    break;
  }
  return OfferedModel{*id,          *id,  window, array_holds_text(member(entry, "input_modalities"), "image"),
                      std::nullopt, false};
}

void sort_offered_models(std::vector<OfferedModel>& models) {
  std::stable_sort(models.begin(), models.end(), [](const OfferedModel& a, const OfferedModel& b) {
    return text::to_lower(a.name) < text::to_lower(b.name);
  });
}

std::optional<Problem> sampling_drift_problem(const Value& params, std::string_view name, double expected) {
  const Value* found = member(params, name);
  const bool number = found != nullptr && found->is_number();
  // The tolerance absorbs rounding: 0.800000012 passes for 0.8, while 0.7 is reported. A value
  // that isn't a number counts as drift and is shown as the dash, like a missing one.
  if (number && std::fabs(found->get<double>() - expected) < 0.000001) return std::nullopt;
  return Problem("samplingDrift")
      .with_str_param("param", name)
      .with_f64_param("expected", expected)
      .with_string_param("actual", number ? plain_decimal(*found) : std::string("\u2014"));
}

}  // namespace zqv::runtime
