/*
 * Checks how entries of provider model lists become OfferedModel records, or are left out when
 * they don't qualify. Each reader takes one parsed JSON entry and returns an optional, which
 * offered() turns into compact text or "-", so tables can compare both outcomes as strings. The
 * last tests cover the sort for display and sampling_drift_problem, which compares a server's
 * reported parameter with the expected value.
 */
#include <gtest/gtest.h>

#include "zqv-records/state/offered_models.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

// For literals in the tests: the text has to be valid JSON.
json::Value v(std::string_view text) { return json::parse(text).value(); }

// The entry as the reader offers it (compact text), or "-" when left out.
template <class Read>
std::string offered(Read read, std::string_view entry) {
  std::optional<OfferedModel> m = read(v(entry));
  return m ? json::write_compact(*m).value() : "-";
}

TEST(OfferedModels, Google) {
  // Appended to an entry to make it eligible. Entries without generateContent are left out by both
  // readers, whatever their name.
  const std::string gen = R"("supportedGenerationMethods": ["countTokens", "generateContent"])";
  // The models/ prefix is cut off to get the id, which also serves as the name when displayName is
  // missing; an entry with nothing after the prefix is left out. A limit above the 32-bit range is
  // capped, so 5000000000 becomes 4294967295, while -1 and 1.5 give null. "image" in the name
  // isn't sufficient for the image list: imagen-4.0-image appears in neither.
  const struct {
    std::string entry;
    const char* chat;
    const char* image;
  } cases[] = {
      {R"({"name": "models/gemini-2.5-pro", "displayName": "Gemini 2.5 Pro", "inputTokenLimit": 1048576, )" + gen + "}",
       R"({"id":"gemini-2.5-pro","name":"Gemini 2.5 Pro","contextWindow":1048576,"vision":true,"tools":null,"edits":false})",
       "-"},
      {R"({"name": "models/gemini-x", "inputTokenLimit": 5000000000, )" + gen + "}",
       R"({"id":"gemini-x","name":"gemini-x","contextWindow":4294967295,"vision":true,"tools":null,"edits":false})",
       "-"},
      {R"({"name": "models/gemini-y", "inputTokenLimit": -1, )" + gen + "}",
       R"({"id":"gemini-y","name":"gemini-y","contextWindow":null,"vision":true,"tools":null,"edits":false})", "-"},
      {R"({"name": "models/gemini-z", "inputTokenLimit": 1.5, )" + gen + "}",
       R"({"id":"gemini-z","name":"gemini-z","contextWindow":null,"vision":true,"tools":null,"edits":false})", "-"},
      {R"({"name": "models/gemini-2.5-flash-image", )" + gen + "}", "-",
       R"({"id":"gemini-2.5-flash-image","name":"gemini-2.5-flash-image","contextWindow":null,"vision":false,"tools":null,"edits":true})"},
      {R"({"name": "models/gemini-2.5-flash-image"})", "-", "-"},
      {R"({"name": "models/nano-banana", )" + gen + "}", "-",
       R"({"id":"nano-banana","name":"nano-banana","contextWindow":null,"vision":false,"tools":null,"edits":true})"},
      {R"({"name": "models/imagen-4.0-image", )" + gen + "}", "-", "-"},
      {R"({"name": "models/gemini-embedding-001", )" + gen + "}", "-", "-"},
      {R"({"name": "models/gemini-live", )" + gen + "}", "-", "-"},
      {R"({"name": "models/", )" + gen + "}", "-", "-"},
      {R"({"name": "models/gemini-nogen", "supportedGenerationMethods": []})", "-", "-"},
      {R"({"name": 5})", "-", "-"},
      {R"([1])", "-", "-"},
  };
  // Both readers see each entry, so a model that slips into the wrong list, or into both, fails
  // here.
  for (const auto& c : cases) {
    EXPECT_EQ(offered(read_google_chat_model, c.entry), c.chat) << c.entry;
    EXPECT_EQ(offered(read_google_image_model, c.entry), c.image) << c.entry;
  }
}

TEST(OfferedModels, ImageLists) {
  // The id has to begin with gpt-image or chatgpt-image. The ids one letter short show that the
  // whole prefix is needed.
  EXPECT_EQ(offered(read_openai_image_model, R"({"id": "gpt-image"})"),
            R"({"id":"gpt-image","name":"gpt-image","contextWindow":null,"vision":false,"tools":null,"edits":true})");
  EXPECT_NE(offered(read_openai_image_model, R"({"id": "chatgpt-image-latest"})"), "-");
  EXPECT_EQ(offered(read_openai_image_model, R"({"id": "gpt-imag"})"), "-");
  EXPECT_EQ(offered(read_openai_image_model, R"({"id": "chatgpt-imag"})"), "-");
  EXPECT_EQ(offered(read_openai_image_model, R"({"id": "dall-e-3"})"), "-");
  EXPECT_NE(offered(read_plain_image_model, R"({"id": "grok-2-image"})"), "-");
  // A name can't stand in for a missing id.
  EXPECT_EQ(offered(read_plain_image_model, R"({"name": "x"})"), "-");
  // edits follows input_references.max: 4 allows reference pictures and gives true, 0 gives false.
  // A supported_parameters of the wrong type also gives false, but the model is still offered.
  EXPECT_EQ(offered(read_openrouter_image_model,
                    R"({"id": "a/b", "name": "B", "supported_parameters": {"input_references": {"max": 4}}})"),
            R"({"id":"a/b","name":"B","contextWindow":null,"vision":false,"tools":null,"edits":true})");
  EXPECT_EQ(offered(read_openrouter_image_model,
                    R"({"id": "a/b", "supported_parameters": {"input_references": {"max": 0}}})"),
            R"({"id":"a/b","name":"a/b","contextWindow":null,"vision":false,"tools":null,"edits":false})");
  EXPECT_EQ(offered(read_openrouter_image_model, R"({"id": "a/b", "supported_parameters": []})"),
            R"({"id":"a/b","name":"a/b","contextWindow":null,"vision":false,"tools":null,"edits":false})");
}

TEST(OfferedModels, Anthropic) {
  // Without a capabilities member the model is offered with vision and tools assumed.
  EXPECT_EQ(
      offered(read_anthropic_model, R"({"id": "claude-x", "display_name": "Claude X", "max_input_tokens": 200000})"),
      R"({"id":"claude-x","name":"Claude X","contextWindow":200000,"vision":true,"tools":true,"edits":false})");
  // With capabilities present, adaptive thinking must be marked supported for the model to be
  // offered, and image_input then decides vision.
  EXPECT_EQ(offered(read_anthropic_model,
                    R"({"id": "c", "capabilities": {"thinking": {"types": {"adaptive": {"supported": true}}},
                                                                         "image_input": {"supported": false}}})"),
            R"({"id":"c","name":"c","contextWindow":null,"vision":false,"tools":true,"edits":false})");
  // Only a JSON true counts as supported; the string "yes" leaves the model out.
  EXPECT_EQ(offered(read_anthropic_model,
                    R"({"id": "c", "capabilities": {"thinking": {"types": {"adaptive": {"supported": "yes"}}}}})"),
            "-");
  // An empty object says that nothing is supported, so the model is left out. An empty array isn't
  // an object and is treated as if the member were missing.
  EXPECT_EQ(offered(read_anthropic_model, R"({"id": "c", "capabilities": {}})"), "-");
  EXPECT_NE(offered(read_anthropic_model, R"({"id": "c", "capabilities": []})"), "-");
}

TEST(OfferedModels, XaiTakesContextFromTheTableByIdOrAlias) {
  const std::vector<OfferedModel> table = {{"grok-4", "grok-4", 256000, false, std::nullopt, false},
                                           {"grok-3", "grok-3", std::nullopt, false, std::nullopt, false}};
  // Binds the table, because offered() calls its reader with the entry alone.
  auto read = [&](const json::Value& e) { return read_xai_chat_model(e, table); };
  // The id isn't in the table, but its alias grok-4 is and supplies 256000; the alias 7 is no
  // string and is passed over. Only the context comes from the table: vision is true because of
  // input_modalities, although the table row says false.
  EXPECT_EQ(
      offered(read, R"({"id": "grok-4-0709", "aliases": ["grok-4", 7], "input_modalities": ["text", "image"]})"),
      R"({"id":"grok-4-0709","name":"grok-4-0709","contextWindow":256000,"vision":true,"tools":null,"edits":false})");
  // A table row without a context window leaves it null, and without input_modalities vision is
  // false.
  EXPECT_EQ(offered(read, R"({"id": "grok-3"})"),
            R"({"id":"grok-3","name":"grok-3","contextWindow":null,"vision":false,"tools":null,"edits":false})");
  // With an empty table the model is still offered, just without a context window.
  EXPECT_EQ(read_xai_chat_model(v(R"({"id": "grok-4"})"), {})->context_window, std::nullopt);
}

TEST(OfferedModels, SortIgnoresCaseAndKeepsOrderOfEquals) {
  std::vector<OfferedModel> models;
  // The three spellings of alpha compare equal, so they must keep this order among themselves. An
  // unstable sort, or a tie-break on case, could move them.
  for (const char* name : {"Beta", "alpha", "ALPHA", "Alpha"}) models.push_back({name, name, {}, false, {}, false});
  sort_offered_models(models);
  std::vector<std::string> names;
  for (const OfferedModel& m : models) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "ALPHA", "Alpha", "Beta"}));
}

TEST(SamplingDrift, ProblemOnlyWhenTheValueDiffers) {
  const json::Value params = v(R"({"top_p": 0.95, "top_k": 20, "temp": 0.6000000001, "min_p": "x"})");
  // An equal value gives no problem, and neither does one that is off by 1e-10, so the comparison
  // has a tolerance for rounding.
  EXPECT_FALSE(sampling_drift_problem(params, "top_p", 0.95));
  EXPECT_FALSE(sampling_drift_problem(params, "temp", 0.6));
  // actual is sent as text and expected as a number, hence "20" beside 40.0. A value that isn't a
  // number and one that is missing both show as a dash.
  const struct {
    const char* name;
    double expected;
    const char* problem;
  } cases[] = {
      {"top_k", 40, R"({"code":"samplingDrift","params":{"actual":"20","expected":40.0,"param":"top_k"}})"},
      {"top_p", 0.9, R"({"code":"samplingDrift","params":{"actual":"0.95","expected":0.9,"param":"top_p"}})"},
      {"min_p", 0.05, R"({"code":"samplingDrift","params":{"actual":"—","expected":0.05,"param":"min_p"}})"},
      {"missing", 1, R"({"code":"samplingDrift","params":{"actual":"—","expected":1.0,"param":"missing"}})"},
  };
  for (const auto& c : cases) {
    std::optional<Problem> p = sampling_drift_problem(params, c.name, c.expected);
    // Asserted because the next line dereferences p.
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(json::write_compact(*p).value(), c.problem);
  }
  // The text of actual drops a zero fraction and avoids exponents: 20.0 becomes "20" and 1e-7
  // becomes "0.0000001".
  EXPECT_EQ(sampling_drift_problem(v(R"({"x": 20.0})"), "x", 1)->params.at("actual"), "20");
  EXPECT_EQ(sampling_drift_problem(v(R"({"x": 1e-7})"), "x", 1)->params.at("actual"), "0.0000001");
}

}  // namespace
}  // namespace zqv::runtime
