/*
 * Turns one image request into the HTTP form of each of four services, and turns their replies
 * back into a common outcome; it sends nothing itself. The post functions build URL, headers and
 * JSON body. A reply goes first through read_reply, which sorts failures by status and wording,
 * and its JSON then goes to the reader for that service. Three of the readers share data_reply,
 * while Google's has its own layout. combine merges several outcomes into one, and the functions
 * keep no state between calls.
 */
#include <cmath>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/net/service_error.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-media/detail/services.hpp"

namespace zqv::media::wire {
namespace {

using json::Value;

// The pointer leads into v, so v must outlive it. A key set to JSON null isn't a null pointer; the
// type checks that follow sort that out.
const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
// Null as soon as either step is missing, so optional nested fields need no checks of their own.
const Value* path(const Value& v, const char* a, const char* b) {
  const Value* first = member(v, a);
  return first ? member(*first, b) : nullptr;
}
// Takes null, so it can be wrapped directly around member or path.
const std::string* text_at(const Value* v) { return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr; }

// A count of 0 asks for one image; other counts pass unchanged.
std::uint64_t count_of(std::uint8_t count) { return count == 0 ? 1 : count; }

// For the bytes "img0" of type image/png this gives "data:image/png;base64,aW1nMA==".
std::string data_url(const InputImage& image) {
  return "data:" + image.mime + ";base64," + crypto::base64_encode(image.bytes);
}

std::vector<std::pair<std::string, std::string>> bearer(std::string_view key) {
  return {{"authorization", "Bearer " + std::string(key)}, {"content-type", "application/json"}};
}

// Accepts plain base64 or a whole data URL. The marker ";base64," is 8 characters long, hence the
// step of 8 past its start. The spaces around the data are trimmed after the cut, and text that
// doesn't decode gives nullopt.
std::optional<std::string> decode_image_text(const std::string& text) {
  std::string_view data = text;
  if (auto at = data.find(";base64,"); at != std::string_view::npos) data = data.substr(at + 8);
  auto bytes = crypto::base64_decode(text::trim(data));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Takes 3 and 3.0, and turns away -1, 2.5 and "3", so a strange count in a reply reads as absent
// and not as a wrong number.
std::optional<std::uint64_t> whole_count(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  const double d = v->get<double>();
  // The bound lies just below 2^64, about 1.845e19, because converting a larger double to the
  // integer is undefined. NaN fails the floor comparison, and infinity fails the bound.
  if (d < 0 || std::floor(d) != d || d > 1.8e19) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

// Serves all the readers, so it tries each service's name for a count in turn and keeps the first
// that is a whole number.
ImageBatch batch_from_reply(std::vector<std::string> images, std::optional<std::string> revised, const Value& reply) {
  ImageBatch batch;
  batch.images = std::move(images);
  batch.revised_prompt = std::move(revised);
  std::optional<std::uint64_t> input = whole_count(path(reply, "usage", "prompt_tokens"));
  if (!input) input = whole_count(path(reply, "usage", "input_tokens"));
  if (!input) input = whole_count(path(reply, "usageMetadata", "promptTokenCount"));
  std::optional<std::uint64_t> output = whole_count(path(reply, "usage", "completion_tokens"));
  if (!output) output = whole_count(path(reply, "usage", "output_tokens"));
  if (!output) {
    if (auto candidates = whole_count(path(reply, "usageMetadata", "candidatesTokenCount"))) {
      // Thinking tokens are reported apart from the answer, so they're added: 30 + 5 gives 35.
      // Without a candidates count they're ignored.
      output = *candidates + whole_count(path(reply, "usageMetadata", "thoughtsTokenCount")).value_or(0);
    }
  }
  // Missing and zero are treated alike: with nothing above 0, usage stays unset. If only one side
  // is known, the other is given as 0.
  if (input.value_or(0) != 0 || output.value_or(0) != 0)
    batch.usage = TokenUsage{input.value_or(0), output.value_or(0)};
  // Kept apart from the token counts, so a reply with a cost and no tokens still has its cost.
  if (const Value* cost = path(reply, "usage", "cost"); cost && cost->is_number()) batch.cost = cost->get<double>();
  if (const std::string* quality = text_at(member(reply, "quality"))) batch.quality = *quality;
  return batch;
}

// Entries without b64_json or with data that doesn't decode are skipped; it's a failure only when
// not one image is left.
std::variant<std::vector<std::string>, ServiceFailure> images_from_data(const Value& reply) {
  std::vector<std::string> images;
  if (const Value* data = member(reply, "data"); data && data->is_array()) {
    for (const Value& item : *data) {
      if (const std::string* b64 = text_at(member(item, "b64_json"))) {
        if (auto bytes = decode_image_text(*b64)) images.push_back(std::move(*bytes));
      }
    }
  }
  if (images.empty()) return ServiceFailure{FailureKind::failed, "no image came back"};
  return images;
}

// The failure, if there's one, is passed on as it is. The revised prompt is taken from the first
// entry only, even if the image came from a later one.
ImageOutcome data_reply(const Value& reply, bool revised) {
  auto images = images_from_data(reply);
  if (auto* failure = std::get_if<ServiceFailure>(&images)) return *failure;
  std::optional<std::string> revised_prompt;
  if (revised) {
    if (const Value* data = member(reply, "data"); data && data->is_array() && !data->empty()) {
      if (const std::string* text = text_at(member((*data)[0], "revised_prompt"))) revised_prompt = *text;
    }
  }
  return batch_from_reply(std::move(std::get<std::vector<std::string>>(images)), std::move(revised_prompt), reply);
}

// Plain substring search that minds case: callers pass lowered text, and the words must be written
// in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Wide has no size of its own and shares the one for landscape.
std::string_view openai_size(Shape shape) {
  switch (shape) {
    case Shape::portrait: return "1024x1536";
    case Shape::landscape:
    case Shape::wide: return "1536x1024";
    case Shape::square: break;
  }
  return "1024x1024";
}

std::string_view aspect_ratio(Shape shape) {
  switch (shape) {
    case Shape::portrait: return "3:4";
    case Shape::landscape: return "4:3";
    case Shape::wide: return "16:9";
    case Shape::square: break;
  }
  return "1:1";
}

std::string trim_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

Post openai_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request) {
  Value body{{"model", std::string(model)},
             {"prompt", request.prompt},
             {"n", count_of(request.count)},
             {"size", std::string(openai_size(request.shape))}};
  // Leaves "images" out when there are none, in step with the route chosen below.
  if (!request.inputs.empty()) {
    Value images = Value::array();
    for (const InputImage& image : request.inputs) images.push_back(Value{{"image_url", data_url(image)}});
    body["images"] = std::move(images);
  }
  const char* route = request.inputs.empty() ? "/v1/images/generations" : "/v1/images/edits";
  return {trim_base(base) + route, bearer(key), std::move(body)};
}

Post xai_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request) {
  // Asks for the image data itself, because images_from_data reads b64_json and passes over
  // entries that only hold a link.
  Value body{{"model", std::string(model)},
             {"prompt", request.prompt},
             {"n", count_of(request.count)},
             {"response_format", "b64_json"}};
  // An edit sends no aspect ratio, and only the first input; the caller has to limit the number
  // beforehand.
  if (request.inputs.empty()) {
    body["aspect_ratio"] = std::string(aspect_ratio(request.shape));
  } else {
    body["image"] = Value{{"type", "image_url"}, {"url", data_url(request.inputs.front())}};
  }
  const char* route = request.inputs.empty() ? "/v1/images/generations" : "/v1/images/edits";
  return {trim_base(base) + route, bearer(key), std::move(body)};
}

// One route for new images and edits. request.count isn't in the body, so asking for several
// images is up to the caller.
Post openrouter_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request) {
  Value body{{"model", std::string(model)},
             {"prompt", request.prompt},
             {"aspect_ratio", std::string(aspect_ratio(request.shape))}};
  if (!request.inputs.empty()) {
    Value references = Value::array();
    for (const InputImage& image : request.inputs) {
      references.push_back(Value{{"type", "image_url"}, {"image_url", Value{{"url", data_url(image)}}}});
    }
    body["input_references"] = std::move(references);
  }
  return {trim_base(base) + "/v1/images", bearer(key), std::move(body)};
}

Post google_post(std::string_view base, std::string_view model, std::string_view key, const ImageRequest& request) {
  std::string root = trim_base(base);
  if (root.size() > 6 && root.ends_with("/openai")) root.resize(root.size() - 7);
  // The prompt is the first part and the images follow in order. They carry bare base64, with the
  // type in its own field.
  Value parts = Value::array({Value{{"text", request.prompt}}});
  for (const InputImage& image : request.inputs) {
    parts.push_back(
        Value{{"inlineData", Value{{"mimeType", image.mime}, {"data", crypto::base64_encode(image.bytes)}}}});
  }
  Value body{
      {"contents", Value::array({Value{{"role", "user"}, {"parts", std::move(parts)}}})},
      {"generationConfig", Value{{"responseModalities", Value::array({"TEXT", "IMAGE"})},
                                 {"imageConfig", Value{{"aspectRatio", std::string(aspect_ratio(request.shape))}}}}}};
  return {root + "/models/" + std::string(model) + ":generateContent",
          {{"x-goog-api-key", std::string(key)}, {"content-type", "application/json"}},
          std::move(body)};
}

// A 2xx status gives the JSON, or null if it doesn't parse, and the image readers turn null into
// "no image came back". Other statuses, redirects included, give a failure.
std::variant<Value, ServiceFailure> read_reply(int status, std::string_view body) {
  Value value = json::parse(body).value_or(Value(nullptr));
  if (status >= 200 && status <= 299) return value;
  const std::string text = net::service_error_text(value, body, 500);
  // Only the copy used for matching is lowered; the failure keeps the service's text as written.
  const std::string lower = text::to_lower(text);
  const bool key = contains_any(lower, {"api key not valid", "api_key_invalid"});
  const bool terms = contains_any(lower, {"terms of service", "terms of use", "location is not supported",
                                          "not available in your country", "not available in your region"});
  // Broad words such as "policy" are in this list, so the key and terms lists are tested before
  // it. A 403 that speaks of both "terms of use" and "policy" counts as blocked.
  const bool moderation = contains_any(
      lower, {"moderation", "safety", "content_policy", "policy", "refus", "not allowed to generate", "inappropriate"});
  // Stays empty when status and wording decide nothing, and the reply then ends as failed, with
  // its status in the message.
  std::optional<FailureKind> kind;
  switch (status) {
    case 400:
      if (key) kind = FailureKind::key_rejected;
      else if (terms) kind = FailureKind::blocked;
      else if (moderation) kind = FailureKind::refused;
      break;
    case 401: kind = FailureKind::key_rejected; break;
    case 402:
    case 429: kind = FailureKind::limit; break;
    // A 403 without telling words is put down to the account, unlike a 400, 422 or 451, which ends
    // as failed.
    case 403: kind = terms ? FailureKind::blocked : moderation ? FailureKind::refused : FailureKind::limit; break;
    case 422:
      if (moderation) kind = FailureKind::refused;
      break;
    case 451:
      if (terms) kind = FailureKind::blocked;
      break;
    default: break;
  }
  if (kind) return ServiceFailure{*kind, text};
  return ServiceFailure{FailureKind::failed, "HTTP " + std::to_string(status) + ": " + text};
}

ImageOutcome openai_images(const Value& reply) { return data_reply(reply, true); }

ImageOutcome xai_images(const Value& reply) {
  // An empty list must not enter the loop's verdict, since all_stopped would stay true with no
  // entry to stop.
  if (const Value* data = member(reply, "data"); data && data->is_array() && !data->empty()) {
    bool all_stopped = true;
    for (const Value& item : *data) {
      const Value* respect = member(item, "respect_moderation");
      // Only a flag that is present and false counts as stopped. One entry without it is enough to
      // read the reply as usual, and the stopped entries drop out there for lack of data.
      if (!(respect && respect->is_boolean() && !respect->get<bool>())) {
        all_stopped = false;
        break;
      }
    }
    if (all_stopped) return ServiceFailure{FailureKind::refused, "the service's moderation stopped this image"};
  }
  return data_reply(reply, true);
}

// Unlike the two readers above, this one leaves the revised prompt unset.
ImageOutcome openrouter_images(const Value& reply) { return data_reply(reply, false); }

// A blocked prompt is settled first, then the images are gathered, and the finish reason matters
// only when there are none.
ImageOutcome google_images(const Value& reply) {
  if (const std::string* reason = text_at(path(reply, "promptFeedback", "blockReason"))) {
    return ServiceFailure{FailureKind::refused, *reason};
  }
  const Value* candidate = nullptr;
  if (const Value* candidates = member(reply, "candidates");
      candidates && candidates->is_array() && !candidates->empty()) {
    // Only the first candidate is read.
    candidate = &(*candidates)[0];
  }
  const Value* parts = candidate ? path(*candidate, "content", "parts") : nullptr;
  std::vector<std::string> images;
  if (parts && parts->is_array()) {
    for (const Value& part : *parts) {
      // The field is accepted in both spellings, inlineData and inline_data. Parts with neither,
      // such as text, are skipped.
      const std::string* data = text_at(path(part, "inlineData", "data"));
      if (!data) {
        const Value* inline_data = member(part, "inline_data");
        data = inline_data ? text_at(member(*inline_data, "data")) : nullptr;
      }
      if (!data) continue;
      if (auto bytes = decode_image_text(*data)) images.push_back(std::move(*bytes));
    }
  }
  // An image that decodes wins over whatever finish reason comes with it.
  if (!images.empty()) return batch_from_reply(std::move(images), std::nullopt, reply);
  const std::string* reason_text = candidate ? text_at(member(*candidate, "finishReason")) : nullptr;
  const std::string reason = reason_text ? *reason_text : std::string();
  std::string detail = reason;
  if (parts && parts->is_array() && !parts->empty()) {
    // The service's own words make a better message than a code, so they replace it in detail;
    // reason still decides the kind below.
    if (const std::string* first = text_at(member((*parts)[0], "text"))) detail = *first;
  }
  for (std::string_view refusing : {"SAFETY", "BLOCKLIST", "RECITATION", "IMAGE_SAFETY", "PROHIBITED_CONTENT"}) {
    if (reason == refusing) return ServiceFailure{FailureKind::refused, detail};
  }
  // With an empty detail the joined text would end in a space, so it's trimmed.
  return ServiceFailure{FailureKind::failed, std::string(text::trim("no image came back " + detail))};
}

// The order of results decides which failure, revised prompt and quality are kept. Failures show
// only when no image came back from any of them. The results are moved from.
ImageOutcome combine(std::vector<ImageOutcome> results) {
  ImageBatch all;
  std::optional<ServiceFailure> first_failure;
  for (ImageOutcome& result : results) {
    if (auto* failure = std::get_if<ServiceFailure>(&result)) {
      if (!first_failure) first_failure = std::move(*failure);
      continue;
    }
    ImageBatch& batch = std::get<ImageBatch>(result);
    for (std::string& image : batch.images) all.images.push_back(std::move(image));
    if (batch.usage) {
      // Created at the first batch that has usage, so the total stays unset if none does, which
      // isn't the same as zero.
      if (!all.usage) all.usage = TokenUsage{};
      all.usage->input += batch.usage->input;
      all.usage->output += batch.usage->output;
    }
    if (batch.cost) all.cost = all.cost.value_or(0.0) + *batch.cost;
    // Moving from an unset value leaves this unset, so a later batch can still supply it.
    if (!all.revised_prompt) all.revised_prompt = std::move(batch.revised_prompt);
    if (!all.quality) all.quality = std::move(batch.quality);
  }
  if (!all.images.empty()) return all;
  if (first_failure) return *first_failure;
  // Reached when there were no results, or only batches without images.
  return ServiceFailure{FailureKind::failed, "no image came back"};
}

}  // namespace zqv::media::wire
