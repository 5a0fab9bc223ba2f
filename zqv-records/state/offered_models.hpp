#pragma once
// The models an outside service offers: one reader per service list that
// turns an entry into an `OfferedModel` or leaves it out (none of them
// fails), and the sampling-drift problem of the local server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime {

struct OfferedModel {
  std::string id;    // the name to send in requests
  std::string name;  // the service's display name, else the id
  std::optional<std::uint32_t> context_window;
  bool vision = false;
  std::optional<bool> tools;  // none when the list doesn't tell
  bool edits = false;         // an image model that can change a given picture
  friend bool operator==(const OfferedModel&, const OfferedModel&) = default;
};
inline json::Fields<OfferedModel> describe(json::Tag<OfferedModel>) {
  return json::Fields<OfferedModel>("OfferedModel")
      .req("id", &OfferedModel::id)
      .req("name", &OfferedModel::name)
      .opt("contextWindow", &OfferedModel::context_window)
      .req("vision", &OfferedModel::vision)
      .opt("tools", &OfferedModel::tools)
      .req("edits", &OfferedModel::edits);
}

// Google's "models" list: chat models ("gemini" ids that generate content
// and aren't embedding, speech, image, live, audio or aqa models) and image
// models.
std::optional<OfferedModel> read_google_chat_model(const json::Value& entry);
std::optional<OfferedModel> read_google_image_model(const json::Value& entry);
// OpenAI's image models ("gpt-image…", "chatgpt-image…").
std::optional<OfferedModel> read_openai_image_model(const json::Value& entry);
// xAI's image models: every entry with an id.
std::optional<OfferedModel> read_plain_image_model(const json::Value& entry);
std::optional<OfferedModel> read_openrouter_image_model(const json::Value& entry);
// Anthropic's models; with "capabilities", only those with adaptive thinking.
std::optional<OfferedModel> read_anthropic_model(const json::Value& entry);
// xAI's language models; the context window comes from `context_table` (the
// service's general list), matched by the id or any alias.
std::optional<OfferedModel> read_xai_chat_model(const json::Value& entry,
                                                const std::vector<OfferedModel>& context_table);

// Sorts by name compared in lower case, keeping the list's order among equals.
void sort_offered_models(std::vector<OfferedModel>& models);

// None when `params[name]` is a number within 0.000001 of `expected`; else
// the problem "samplingDrift" with "param", "expected" and "actual" (the
// number found as plain decimal text, "—" when it is missing).
std::optional<Problem> sampling_drift_problem(const json::Value& params, std::string_view name, double expected);

}  // namespace zqv::runtime
