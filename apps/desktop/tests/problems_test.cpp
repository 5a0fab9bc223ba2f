#include "apps/desktop/problems.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zqv::desktop {
namespace {

std::string reply_json(const Problem& p) { return problem_to_reply(p).body; }

TEST(Problems, RepliesLeaveOutEmptyParamsAndDetail) {
  EXPECT_EQ(problem_to_reply(Problem("declined")).kind, shell::Reply::Kind::error);
  EXPECT_EQ(reply_json(Problem("declined")), R"({"code":"declined"})");
  EXPECT_EQ(reply_json(problem_model_unknown("x")), R"({"code":"modelUnknown","params":{"model":"x"}})");
  EXPECT_EQ(reply_json(problem_data_missing()), R"({"code":"badRequest","detail":"parameter 'data' is missing"})");
  EXPECT_EQ(reply_json(problem_internal_text("disk full")), R"({"code":"internal","detail":"disk full"})");
  EXPECT_EQ(reply_json(internal_problem(Error("no space left on device").context("couldn't write followups.json"))),
            R"({"code":"internal","detail":"couldn't write followups.json: no space left on device"})");
  EXPECT_EQ(reply_json(problem_no_component("llama ")), R"({"code":"badRequest","detail":"no component 'llama '"})");
  // Parameters come out in ascending name order.
  EXPECT_EQ(reply_json(Problem("notEnoughFreeRam").with_u64_param("needMib", 2).with_u64_param("freeMib", 1)),
            R"({"code":"notEnoughFreeRam","params":{"freeMib":1,"needMib":2}})");
}

TEST(Problems, JsonAsI64) {
  using json::Value;
  EXPECT_EQ(json_as_i64(Value(std::numeric_limits<std::int64_t>::max())), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json_as_i64(Value(9223372036854775808ull)), std::nullopt);
  EXPECT_EQ(json_as_i64(Value(-1)), -1);
  EXPECT_EQ(json_as_i64(Value(1.0)), std::nullopt);
  EXPECT_EQ(json_as_i64(Value("5")), std::nullopt);
  EXPECT_EQ(json_as_i64(Value()), std::nullopt);
}

TEST(Problems, KeepIfUnquoted) {
  EXPECT_EQ(keep_if_unquoted("INBOX"), "INBOX");
  EXPECT_EQ(keep_if_unquoted(""), "");
  EXPECT_EQ(keep_if_unquoted("a\\b"), std::nullopt);
  EXPECT_EQ(keep_if_unquoted("a\"b"), std::nullopt);
  EXPECT_EQ(keep_if_unquoted(std::nullopt), std::nullopt);
}

TEST(Problems, StrictFlags) {
  const json::Value no = false;
  EXPECT_EQ(*read_allow_flag(&no), false);
  for (const json::Value& bad : {json::Value("false"), json::Value(), json::Value(1)}) {
    auto read = read_allow_flag(&bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(Problem::from_error(read.error()), Problem::bad_request("'allow' must be true or false"));
  }
  auto missing = read_private_flag(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*Problem::from_error(missing.error()).detail, "'private' must be true or false");
  EXPECT_EQ(*task_read_problem("missing field `name`").detail, "the task can't be read: missing field `name`");
}

}  // namespace
}  // namespace zqv::desktop
