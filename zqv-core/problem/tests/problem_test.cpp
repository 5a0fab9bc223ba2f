/*
 * Checks a problem's JSON and text forms, the cutting of long texts, the trip through an error
 * chain and the size limits. Most tests build a problem with chained calls and compare its whole
 * serialised form, so field order and left-out fields are checked together. The last test embeds a
 * problem in a small record declared here, to show how an absent one is written.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"

namespace zqv {
namespace {

// A failed write is recorded as a test failure, and whatever text was written is still returned
// for the comparison.
std::string json_of(const Problem& p) {
  std::string out;
  EXPECT_TRUE(p.write_json(out).ok());
  return out;
}

TEST(Problem, JsonFormLeavesOutEmptyParamsAndAbsentDetail) {
  EXPECT_EQ(json_of(Problem("serverExited")), R"({"code":"serverExited"})");
  EXPECT_EQ(json_of(Problem::bad_request("no id")), R"({"code":"badRequest","detail":"no id"})");
  // The parameters come out in key order, so freeBytes precedes needBytes although it was set
  // second.
  EXPECT_EQ(json_of(Problem("diskFull").with_u64_param("needBytes", 4294967296).with_u64_param("freeBytes", 1048576)),
            R"({"code":"diskFull","params":{"freeBytes":1048576,"needBytes":4294967296}})");
  // Going through a json::Value sorts the object's keys, which puts "detail" before "params";
  // written directly, the fields keep the order in which describe lists them.
  EXPECT_EQ(json::to_compact(*problem_to_value(Problem("x").with_detail("d").with_u16_param("status", 404))),
            R"({"code":"x","detail":"d","params":{"status":404}})");
}

TEST(Problem, ParamsAreKeyedOnceAndDetailIsReplaced) {
  // Both text builders write to the same key, so the second must replace the first, and the same
  // holds for the two details.
  const Problem p = Problem("p")
                        .with_str_param("k", "first")
                        .with_string_param("k", "last")
                        .with_f64_param("nan", std::nan(""))
                        .with_f64_param("half", 0.5)
                        .with_param("list", json::Value::array({1, 2}))
                        .with_detail("old")
                        .with_detail("new");
  EXPECT_EQ(json_of(p), R"({"code":"p","params":{"half":0.5,"k":"last","list":[1,2],"nan":null},"detail":"new"})");
}

// Whatever a caller hands a problem, the page gets no more than a quote of it back.
TEST(Problem, TextsAreQuotedWhereTheProblemTakesThem) {
  // This text is 30006 characters long. Its quote keeps the first 100, "owner/" and 94 letters,
  // and adds the ellipsis.
  const std::string pasted = "owner/" + std::string(30000, 'a');
  const std::string quote = pasted.substr(0, 100) + "\u2026";
  const Problem p = Problem("endpointBadUrl")
                        .with_str_param("url", pasted)
                        .with_string_param("name", pasted)
                        .with_param("files", json::Value::array({"short", pasted}))
                        .with_param("own", json::Value{{"host", pasted}, {"port", 7}});
  EXPECT_EQ(p.params.at("url"), quote);
  EXPECT_EQ(p.params.at("name"), quote);
  EXPECT_EQ(json::to_compact(p.params.at("files")), json::to_compact(json::Value::array({"short", quote})));
  // The host inside the object is cut while the number beside it stays as it was.
  EXPECT_EQ(json::to_compact(p.params.at("own")), json::to_compact(json::Value{{"host", quote}, {"port", 7}}));
  EXPECT_EQ(Problem("x").with_str_param("url", std::string(100, 'a')).params.at("url"), std::string(100, 'a'))
      << "a text of a hundred characters is whole";

  // A path of the app's own is whole as far as the kernel takes one.
  const std::string deep = "/" + std::string(200, 'd') + "/llama-server";
  // The path has 214 characters, more than an ordinary text may keep, so this would fail if paths
  // were cut like other parameters.
  EXPECT_EQ(Problem("runtimeMissing").with_path_param("path", deep).params.at("path"), deep);
  EXPECT_EQ(Problem("x").with_path_param("path", std::string(5000, 'p')).params.at("path"),
            std::string(4096, 'p') + "\u2026");

  // The input is 60012 one-byte characters. What remains is 4096 of them plus the ellipsis, which
  // takes three bytes in UTF-8, hence the 3. The next two lines expect the same limit from the
  // owned builder and from an error that holds no problem.
  EXPECT_EQ(Problem("x").with_detail(pasted + pasted).detail->size(), kDetailChars + 3);
  EXPECT_EQ(Problem::bad_request_owned(pasted + pasted).detail->size(), kDetailChars + 3);
  EXPECT_EQ(Problem::from_error(Error(pasted + pasted)).detail->size(), kDetailChars + 3);
}

TEST(Problem, TextForm) {
  EXPECT_EQ(Problem("serverExited").text(), "serverExited");
  EXPECT_EQ(Problem::bad_request_owned("bad id").text(), "badRequest: bad id");
  EXPECT_EQ(Problem("diskFull").with_u64_param("needBytes", 20).with_u64_param("freeBytes", 10).text(),
            R"(diskFull {"freeBytes":10,"needBytes":20})");
  EXPECT_EQ(Problem("a").with_str_param("k", "v").with_detail("d").text(), R"(a {"k":"v"}: d)");
}

TEST(Problem, FoundAgainAnywhereInTheErrorChain) {
  const Problem inner = Problem("modelUnknown").with_str_param("model", "m").with_detail("d");
  // Two layers of context lie over the problem, and the search must look through both and return
  // it unchanged.
  const Error wrapped = inner.into_error().context("testing the model").context("runtime call");
  EXPECT_EQ(Problem::from_error(wrapped), inner);
  EXPECT_EQ(inner.into_error().message(), inner.text());

  const Error plain = Error("disk gone").context("saving").context("settings");
  const Problem internal = Problem::from_error(plain);
  EXPECT_EQ(internal.code, "internal");
  EXPECT_TRUE(internal.params.empty());
  // The outermost context comes first and the original message last.
  EXPECT_EQ(internal.detail, "settings: saving: disk gone");
}

TEST(Problem, ReadyMadeProblemsAndTheirLimits) {
  EXPECT_EQ(json_of(Problem::from_error(skill_too_large_problem())),
            R"({"code":"skillTooLarge","params":{"maxFiles":2000,"maxMib":50}})");
  EXPECT_EQ(json_of(Problem::from_error(attachment_too_large_problem("a.pdf"))),
            R"({"code":"attachmentTooLarge","params":{"maxMib":20,"name":"a.pdf"}})");
  EXPECT_EQ(json_of(Problem::from_error(server_exited_error())), R"({"code":"serverExited"})");

  // 20971520 is 20 times 1024 times 1024, so this file is exactly at the limit and the next one is
  // a byte over.
  EXPECT_TRUE(check_attachment_size("a", 20971520).ok());
  EXPECT_EQ(Problem::from_error(check_attachment_size("a", 20971521).error()).code, "attachmentTooLarge");
  // Both skill limits are met exactly here; the two lines after it exceed one limit each, by one
  // file and by one byte.
  EXPECT_TRUE(check_skill_size(2000, 52428800).ok());
  EXPECT_FALSE(check_skill_size(2001, 1).ok());
  EXPECT_FALSE(check_skill_size(1, 52428801).ok());
}

// A status record that embeds an optional problem.
struct SmokeResult {
  bool ok = false;
  std::optional<Problem> problem;
};
// The problem is optional without omit_none, so an absent one is written as null, unlike the
// detail inside a problem, which is left out.
inline json::Fields<SmokeResult> describe(json::Tag<SmokeResult>) {
  return json::Fields<SmokeResult>("SmokeResult").req("ok", &SmokeResult::ok).opt("problem", &SmokeResult::problem);
}

TEST(Problem, EmbeddedInRecords) {
  EXPECT_EQ(*json::write_compact(SmokeResult{}), R"({"ok":false,"problem":null})");
  // The nested problem is written by its own field description, so its empty parameters and unset
  // detail are left out here too.
  EXPECT_EQ(*json::write_compact(SmokeResult{false, Problem("smokeNoToolCall")}),
            R"({"ok":false,"problem":{"code":"smokeNoToolCall"}})");
}

}  // namespace
}  // namespace zqv
