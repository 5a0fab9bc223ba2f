/*
 * Checks the JSON that a failed command sends back and the strict reading of boolean flags. A
 * Problem travels as a general error, and command_outcome turns it into a code with optional
 * parameters and detail.
 */
#include "apps/desktop/problems.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/commands.hpp"

namespace zqv::desktop {
namespace {

// Takes the same route as a failing command and returns only the body, which is why the reply's
// kind is checked separately.
std::string reply_json(const Problem& p) { return command_outcome(fail(p.into_error())).body; }

TEST(Problems, RepliesLeaveOutEmptyParamsAndDetail) {
  EXPECT_EQ(command_outcome(fail(Problem("declined").into_error())).kind, shell::Reply::Kind::error);
  EXPECT_EQ(reply_json(Problem("declined")), R"({"code":"declined"})");
  EXPECT_EQ(reply_json(Problem("modelUnknown").with_str_param("model", "x")),
            R"({"code":"modelUnknown","params":{"model":"x"}})");
  EXPECT_EQ(reply_json(Problem::bad_request("parameter 'data' is missing")),
            R"({"code":"badRequest","detail":"parameter 'data' is missing"})");
  EXPECT_EQ(reply_json(problem_internal_text("disk full")), R"({"code":"internal","detail":"disk full"})");
  // Parameters come out in ascending name order.
  EXPECT_EQ(reply_json(Problem("notEnoughFreeRam").with_u64_param("needMib", 2).with_u64_param("freeMib", 1)),
            R"({"code":"notEnoughFreeRam","params":{"freeMib":1,"needMib":2}})");
}

TEST(Problems, StrictFlags) {
  const json::Value no = false;
  EXPECT_EQ(*read_allow_flag(&no), false);
  // Nothing is converted to a boolean: the text "false", null and the number 1 are all refused, so
  // a flag is never guessed from a similar value.
  for (const json::Value& bad : {json::Value("false"), json::Value(), json::Value(1)}) {
    auto read = read_allow_flag(&bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(Problem::from_error(read.error()), Problem::bad_request("'allow' must be true or false"));
  }
  // A null pointer stands for a parameter that wasn't sent. It gets the same message as a wrong
  // type and doesn't default to false.
  auto missing = read_private_flag(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*Problem::from_error(missing.error()).detail, "'private' must be true or false");
}

}  // namespace
}  // namespace zqv::desktop
