/*
 * Pins how catalog JSON is read into ModelEntry and Catalog and how it is written back. Most entry
 * tests start from one valid JSON text, change a single member, and compare the error or the value
 * that comes out, so a failure points at that member. Others cover the positional array form, the
 * written key order and the exact contents of the built-in catalog. Error texts are compared
 * literally, so rewording a reader message breaks these tests.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::read_error;
using ::testing::StartsWith;
using testing::value_text;

// Leaves out `tuned`, so each read of it also exercises that field's default. The source size,
// 22360456160, is above 4294967295 and so needs a 64-bit field. Members are addressed by key in
// the tests below, so renaming one here means renaming it in their paths and in kOrder too.
constexpr std::string_view kEntry = R"({
  "id": "m", "displayName": "M", "quant": "Q4", "arch": "a", "license": "MIT", "licenseUrl": "https://l",
  "source": {"repo": "o/r", "revision": "abc", "file": "m.gguf", "size": 22360456160, "sha256": "00"},
  "vision": {"repo": "o/r", "revision": "abc", "file": "p.gguf", "size": 10, "sha256": "11"},
  "serverAlias": "m-alias", "placement": "experts",
  "memory": {"weightsMib": 1, "denseMib": 2, "computeMib": 3, "kvBytesPerToken": 4, "stateMibPerSlot": 5},
  "maxContext": 8192,
  "contextPool": [{"minVramMib": 0, "tokens": 4096}],
  "invariants": {"topK": 20, "minP": 0.0, "repeatPenalty": 1.0, "frequencyPenalty": 0.0},
  "sampling": {"precise": {"temperature": 0.6, "topP": 0.95, "presencePenalty": 0.0},
               "prose": {"temperature": 1.0, "topP": 0.95, "presencePenalty": 0.0}},
  "reasoningBudget": {"vram": -1, "spill": 8192, "cpu": 4096}
})";

// kEntry with the member at `path` replaced by `value` (JSON text), or
// removed when `value` is empty.
std::string edited(std::vector<std::string> path, std::string_view value) {
  // The path must hold at least one key, since back() is called on it below.
  json::Value doc = json::parse(kEntry).value();
  json::Value* node = &doc;
  // Stops one key short, so node ends at the parent of the member to change: for {"source",
  // "size"} the loop runs once and node is the source object, while a one-key path leaves it at
  // the whole document.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) node = &(*node)[path[i]];
  // Removing a member and setting it to null are separate cases: a missing `tuned` reads, a null
  // one is refused.
  if (value.empty()) node->erase(path.back());
  else (*node)[path.back()] = json::parse(value).value();
  // The reader gets this rewritten text, not the literal as typed in a test case.
  return json::to_compact(doc);
}

TEST(ModelEntry, ReadsTheEdgesOfEachField) {
  // Integer fields go by the form of the number, not only its value: topK refuses 20.0 and size
  // refuses 1e3, while the floating-point repeatPenalty takes a plain 1. The range cases sit one
  // past a limit: 4294967296 is too big for tokens but fine for minVramMib, and 2147483648 is too
  // big for the signed cpu budget. Unknown members are accepted both at the top and inside source.
  const struct {
    std::vector<std::string> path;
    std::string value;  // empty: the member is removed
    std::string error;  // the message's start; empty: it reads
  } cases[] = {
      {{"tuned"}, "", ""},
      {{"tuned"}, "false", ""},
      {{"tuned"}, "null", "invalid type: null, expected a boolean"},
      {{"vision"}, "null", ""},
      {{"vision"}, "", ""},
      {{"id"}, "", "missing field `id`"},
      {{"license"}, "", "missing field `license`"},
      {{"reasoningBudget"}, "", "missing field `reasoningBudget`"},
      {{"id"}, "null", "invalid type: null, expected a string"},
      {{"extra"}, R"({"deep": [1, {"x": null}]})", ""},
      {{"source", "extra"}, "true", ""},
      {{"invariants", "topK"}, "20.0", "invalid type: floating point `20.0`, expected u32"},
      {{"invariants", "repeatPenalty"}, "1", ""},
      {{"reasoningBudget", "vram"}, "-1", ""},
      {{"reasoningBudget", "cpu"}, "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {{"maxContext"}, "-1", "invalid value: integer `-1`, expected u32"},
      {{"contextPool"}, R"([{"minVramMib": 4294967296, "tokens": 1}])", ""},
      {{"contextPool"},
       R"([{"minVramMib": 0, "tokens": 4294967296}])",
       "invalid value: integer `4294967296`, expected u32"},
      {{"contextPool"}, "[]", ""},
      {{"placement"}, R"("Experts")", "unknown variant `Experts`, expected `experts` or `layers`"},
      {{"placement"}, R"({"layers": null})", ""},
      {{"source", "size"}, "1e3", "invalid type: floating point `1000.0`, expected u64"},
  };
  // Only the start of a message is matched, because it may end in a line and column that move with
  // the edit. On success read_error gives "(read)" instead of a message. The edited text is
  // printed on failure, as the rows have no names.
  for (const auto& c : cases) {
    const std::string text = edited(c.path, c.value);
    if (c.error.empty()) EXPECT_EQ(read_error<ModelEntry>(text), "(read)") << text;
    else EXPECT_THAT(read_error<ModelEntry>(text), StartsWith(c.error)) << text;
  }
}

TEST(ModelEntry, AbsentAndNullOptionalsReadAsNone) {
  ModelEntry bare = testing::must_read<ModelEntry>(edited({"vision"}, ""));
  EXPECT_FALSE(bare.vision);
  EXPECT_TRUE(bare.tuned);
  // Compares whole entries, so the null and the missing form can't differ in another field either.
  EXPECT_EQ(testing::must_read<ModelEntry>(edited({"vision"}, "null")), bare);
  // A variant may also be written as an object with its name as the key and null as the value.
  EXPECT_EQ(testing::must_read<ModelEntry>(edited({"placement"}, R"({"layers": null})")).placement,
            PlacementMode::layers);
  EXPECT_EQ(testing::must_read<ModelEntry>(edited({"source", "size"}, "22360456160")).source.size, 22360456160u);
}

TEST(ModelEntry, ArrayFormMayEndBeforeTuned) {
  const json::Value doc = json::parse(kEntry).value();
  // Elements are matched by position, so this must follow the reader's field order. It lists 16 of
  // the 17 fields; `tuned` comes last, which is why it alone can be left off.
  static const char* const kOrder[] = {
      "id",          "displayName", "quant",  "arch",       "license",     "licenseUrl", "source",   "vision",
      "serverAlias", "placement",   "memory", "maxContext", "contextPool", "invariants", "sampling", "reasoningBudget"};
  json::Value array = json::Value::array();
  for (const char* key : kOrder) array.push_back(doc[key]);
  const ModelEntry from_array = testing::must_read<ModelEntry>(json::to_compact(array));
  EXPECT_EQ(from_array, testing::must_read<ModelEntry>(kEntry));
  EXPECT_TRUE(from_array.tuned);

  // Drops reasoningBudget, leaving 15 elements. That field has no default, and the message counts
  // all 17 fields, including the optional last one.
  array.erase(array.size() - 1);
  EXPECT_THAT(read_error<ModelEntry>(json::to_compact(array)),
              StartsWith("invalid length 15, expected struct ModelEntry with 17 elements"));
}

TEST(ModelEntry, WritesEveryKeyAndRoundTrips) {
  ModelEntry entry = testing::must_read<ModelEntry>(edited({"vision"}, ""));
  const std::string indented = json::write_indented(entry).value();
  // An absent vision is written as null, not dropped. The two substrings also pin order:
  // serverAlias follows vision directly, and tuned is the last key.
  EXPECT_THAT(indented, ::testing::HasSubstr("\"vision\": null,\n  \"serverAlias\""));
  EXPECT_THAT(indented, ::testing::HasSubstr("\"tuned\": true\n}"));
  EXPECT_EQ(testing::must_read<ModelEntry>(indented), entry);
  const json::Value value = json::to_value(entry).value();
  EXPECT_EQ(value["reasoningBudget"]["vram"], -1);
  EXPECT_TRUE(value["vision"].is_null());
  // The keys here are in alphabetical order, unlike the directly written sampling text in the next
  // test, which keeps temperature, topP, presencePenalty.
  EXPECT_EQ(value_text(entry.source),
            R"({"file":"m.gguf","repo":"o/r","revision":"abc","sha256":"00","size":22360456160})");
}

TEST(Sampling, NonFiniteValuesAreWrittenAsNull) {
  // JSON has no notation for NaN or infinity, so null stands in for both. Whole values keep their
  // fraction, 0.0 rather than 0.
  const Sampling s{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0};
  EXPECT_EQ(json::write_compact(s).value(), R"({"temperature":null,"topP":null,"presencePenalty":0.0})");
  EXPECT_EQ(json::write_compact(Sampling{1.0, 0.95, 0.0}).value(),
            R"({"temperature":1.0,"topP":0.95,"presencePenalty":0.0})");
}

TEST(ModelCatalog, DocumentRules) {
  // Any version number is accepted at this level: 7 reads without complaint.
  EXPECT_EQ(read_error<catalog::Catalog>(R"({"version": 7, "models": [], "more": {}})"), "(read)");
  // Column 14 is the closing brace, the first point at which the field is known to be missing. In
  // the cases below, column 30 is the stray x and column 24 is the closing quote of the second
  // `version` key.
  EXPECT_EQ(read_error<catalog::Catalog>(R"({"models": []})"), "missing field `version` at line 1 column 14");
  EXPECT_EQ(read_error<catalog::Catalog>(R"({"version": 1, "models": []} x)"),
            "trailing characters at line 1 column 30");
  EXPECT_EQ(read_error<catalog::Catalog>(R"({"version": 1, "version": 1, "models": []})"),
            "duplicate field `version` at line 1 column 24");
}

TEST(ModelCatalog, BuiltInDocumentHoldsTheShippedModel) {
  const catalog::Catalog& c = catalog::builtin_model_catalog();
  // Compares addresses, not values: repeated calls must hand out the same object.
  EXPECT_EQ(&c, &catalog::builtin_model_catalog());
  ASSERT_EQ(c.version, 1u);
  // Must stop the test on failure, since models[0] would be out of range in an empty list.
  ASSERT_EQ(c.models.size(), 1u);
  const ModelEntry& m = c.models[0];
  EXPECT_EQ(m.id, "qwen3.6-35b-a3b-ud-q4kxl");
  EXPECT_EQ(m.display_name, "Qwen3.6 35B-A3B");
  EXPECT_EQ(m.quant, "UD-Q4_K_XL");
  EXPECT_EQ(m.arch, "qwen35moe");
  EXPECT_EQ(m.license, "Apache-2.0");
  EXPECT_EQ(m.license_url, "https://huggingface.co/Qwen/Qwen3.6-35B-A3B");
  EXPECT_EQ(m.source.repo, "unsloth/Qwen3.6-35B-A3B-GGUF");
  EXPECT_EQ(m.source.revision, "a483e9e6cbd595906af30beda3187c2663a1118c");
  EXPECT_EQ(m.source.file, "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf");
  EXPECT_EQ(m.source.size, 22360456160u);
  // Must stop the test too, as the lines below dereference the optional.
  ASSERT_TRUE(m.vision);
  EXPECT_EQ(m.vision->file, "mmproj-F16.gguf");
  EXPECT_EQ(m.vision->size, 899283680u);
  EXPECT_EQ(m.vision->repo, m.source.repo);
  EXPECT_EQ(m.server_alias, "qwen3.6-35b-a3b");
  EXPECT_EQ(m.placement, PlacementMode::experts);
  EXPECT_EQ(m.memory, (ModelMemory{21313, 2600, 500, 10900, 60}));
  EXPECT_EQ(m.max_context, 262144u);
  // The tier starting at 0 MiB applies without a minimum, and the upper tier's tokens equal
  // max_context.
  EXPECT_EQ(m.context_pool, (std::vector<ContextTier>{{0, 131072}, {20480, 262144}}));
  EXPECT_EQ(m.invariants, (Invariants{20, 0.0, 1.0, 0.0}));
  EXPECT_EQ(m.sampling, (SamplingPresets{{0.6, 0.95, 0.0}, {1.0, 0.95, 0.0}}));
  EXPECT_EQ(m.reasoning_budget, (ReasoningBudget{-1, 8192, 4096}));
  EXPECT_TRUE(m.tuned);
}

}  // namespace
}  // namespace zqv::runtime
