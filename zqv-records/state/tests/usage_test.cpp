/*
 * Pins the JSON form of the usage records from both sides: the exact text written and the values
 * or error messages that reading gives. One sample File goes through the writer, the golden file
 * and the reader, so a change to a field's name, order or omission rule shows up as a text
 * mismatch. The report tests cover the value form, whose keys come out sorted, unlike the direct
 * writer's declared order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/state/usage.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime::usage {
namespace {

using ::testing::StartsWith;
using testing::value_text;

// Counts are given by position: input, cached, output, thinking, replies, chat_apps, images. The
// remote model's chat_apps of 15 is its input 10 plus output 5. The later day is inserted first,
// yet the map puts 2026-03-01 first in the text.
File sample() {
  File f;
  f.version = 1;
  f.since = "2026-03-01";
  f.models = {{"local", {"Qwen3.6 35B-A3B", Place::computer}}, {"0a1b2c3d", {std::nullopt, Place::service}}};
  f.days["2026-03-02"] = {{"local", {1200, 800, 300, 50, 3, 0, {}}}};
  f.days["2026-03-01"] = {{"0a1b2c3d", {10, 0, 5, 0, 1, 15, {}}}, {"local", {7, 0, 2, 0, 1, 0, {}}}};
  return f;
}

TEST(UsageFile, WritesTheGoldenFile) {
  // Compared byte for byte, so whitespace and field order count too. golden() gives empty text for
  // a file it can't open, which fails here as a mismatch.
  EXPECT_EQ(json::write_indented(sample()).value(), testing::golden("usage.json"));
  EXPECT_EQ(read_usage_file(testing::golden("usage.json")).value(), sample());
  // sample() has no cleared_at, so the golden text lacks that key; this copy checks its place
  // between since and models.
  File cleared = sample();
  cleared.cleared_at = "2026-03-01T09:30:00+01:00";
  EXPECT_THAT(
      json::write_indented(cleared).value(),
      StartsWith(
          "{\n  \"version\": 1,\n  \"since\": \"2026-03-01\",\n  \"clearedAt\": \"2026-03-01T09:30:00+01:00\",\n"));
  EXPECT_EQ(read_usage_file(json::write_indented(cleared).value()).value(), cleared);
  // Both optionals are none here, but only clearedAt is left out; since is still written, as null.
  EXPECT_THAT(json::write_indented(File{}).value(),
              StartsWith("{\n  \"version\": 0,\n  \"since\": null,\n  \"models\": {}"));
}

// Unknown keys are skipped whatever they hold, while a repeated known key is an error. Only place
// is required, and its names match by exact case. An array is accepted in place of an object.
TEST(UsageFile, ReadingRules) {
  const struct {
    const char* text;
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {"{}", ""},
      {R"({"models": {"m": {"name": "M"}}})", "missing field `place`"},
      {R"({"models": {"m": {"place": "server"}}})", ""},
      {R"({"models": {"m": {"place": "Server"}}})",
       "unknown variant `Server`, expected one of `computer`, `server`, `service`"},
      {R"({"days": {"2026-03-01": {"local": {"input": -1}}}})", "invalid value: integer `-1`, expected u64"},
      {R"({"days": {"2026-03-01": {"local": {"input": 1.5}}}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"days": {"2026-03-01": {"local": {"images": "x"}}}})", "invalid type: string \"x\", expected u64"},
      {R"({"days": {"2026-03-01": 5}})", "invalid type: integer `5`, expected a map"},
      {R"({"future": [1, {"a": null}], "since": null, "clearedAt": null, "version": 1})", ""},
      {R"({"version": 1, "version": 2})", "duplicate field `version`"},
      {R"({"version": 1} x)", "trailing characters"},
      {R"([1])", ""},
      {R"(3)", "invalid type: integer `3`, expected struct File"},
  };
  for (const auto& c : cases) {
    Result<File> r = read_usage_file(c.text);
    // The streamed text is evaluated only when the check fails, so error() isn't called on a good
    // read.
    if (std::string_view(c.error).empty()) EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    else EXPECT_THAT(r ? "(read)" : r.error().message(), StartsWith(c.error)) << c.text;
  }
  // Near misses such as "image" and "chatapps" count as unknown keys and add nothing; just 6 and 7
  // land, in either order of keys.
  EXPECT_EQ(testing::must_read<Counts>(R"({"image": 4, "chatapps": 5, "images": 6, "chatApps": 7})"),
            (Counts{0, 0, 0, 0, 0, 7, {6}}));
  // Absent counts read as 0, and a model with an empty object keeps its entry instead of being
  // dropped.
  const File f = read_usage_file(R"({"days": {"d": {"local": {"input": 5, "images": 2}, "x": {}}},
                                     "models": {"m": {"place": "server"}}})")
                     .value();
  EXPECT_EQ(f.days.at("d").at("local"), (Counts{5, 0, 0, 0, 0, 0, {2}}));
  EXPECT_EQ(f.days.at("d").at("x"), Counts{});
  EXPECT_EQ(f.models.at("m"), (ModelInfo{std::nullopt, Place::server}));
}

TEST(UsageReport, ValueForm) {
  EXPECT_EQ(value_text(Counts{1, 2, 3, 4, 5, 6, {}}),
            R"({"cached":2,"chatApps":6,"input":1,"output":3,"replies":5,"thinking":4})");
  EXPECT_EQ(json::write_compact(Counts{1, 2, 3, 4, 5, 6, {3}}).value(),
            R"({"input":1,"cached":2,"output":3,"thinking":4,"replies":5,"chatApps":6,"images":3})");

  // Empty collections still appear, as [] and {}, because the report's fields have no omission
  // rule.
  UsageReport empty{"2026-03-05", "2026-03-05", {}, {}, {}, "/home/u/app/usage.json"};
  EXPECT_EQ(
      value_text(empty),
      R"({"days":[],"file":"/home/u/app/usage.json","imageModels":{},"models":{},"since":"2026-03-05","today":"2026-03-05"})");

  UsageReport report = empty;
  // Inserted as z then a, written as a then z. Only a has an images key, since z's count is 0.
  report.days = {UsageDay{"2026-03-04", {{"z", {}}, {"a", {0, 0, 0, 0, 0, 0, {2}}}}}};
  report.models = {{"z", {"Zed", Place::server}}, {"a", {std::nullopt, Place::service}}};
  report.image_models = {{"img", std::nullopt}, {"art", "Art model"}};
  EXPECT_EQ(
      value_text(report),
      R"({"days":[{"date":"2026-03-04","models":{"a":{"cached":0,"chatApps":0,"images":2,"input":0,"output":0,)"
      R"("replies":0,"thinking":0},"z":{"cached":0,"chatApps":0,"input":0,"output":0,"replies":0,"thinking":0}}}],)"
      R"("file":"/home/u/app/usage.json","imageModels":{"art":"Art model","img":null},)"
      R"("models":{"a":{"name":null,"place":"service"},"z":{"name":"Zed","place":"server"}},)"
      R"("since":"2026-03-05","today":"2026-03-05"})");

  // The byte 0xff never occurs in UTF-8, so the path has no JSON string form and the whole
  // conversion must fail.
  report.file = std::filesystem::path("/home/\xff/usage.json");
  Result<json::Value> bad = json::to_value(report);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace zqv::runtime::usage
