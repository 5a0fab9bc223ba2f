#include <gtest/gtest.h>

#include "zqv-mail/draft.hpp"

namespace zqv::mail {
namespace {

TEST(DraftRecord, ReadsAndWrites) {
  auto minimal = parse_draft_text(R"({"to": ["ann"], "subject": "s", "body": "b"})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_TRUE(minimal->cc.empty());
  EXPECT_EQ(minimal->quoted, "");
  EXPECT_FALSE(minimal->in_reply_to.has_value());
  EXPECT_EQ(draft_text_of(*minimal),
            R"({"to":["ann"],"cc":[],"subject":"s","body":"b","quoted":"","inReplyTo":null,"references":[],"messageId":null})");

  Draft full{{"a@b.c"}, {"c@d.e"}, "Ré: ü", "line\n\"q\"", "> old", "<p@x>", {"<r1>", "<r2>"}, ""};
  auto back = parse_draft_text(draft_text_of(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_TRUE(back->message_id.has_value());  // an empty text is present

  EXPECT_TRUE(parse_draft_text(R"([["a"], [], "s", "b"])"));
  EXPECT_TRUE(parse_draft_text(R"({"to": [], "subject": "s", "body": "b", "inReplyTo": null, "x": {"y": [1, {}]}})"
                               "\n  "));
}

TEST(DraftRecord, Refusals) {
  const char* bad[] = {
      "",
      R"({"to": ["a"], "subject": "s", "body": "b"} x)",
      R"({"to": ["a"], "subject": null, "body": "b"})",
      R"({"to": [1], "subject": "s", "body": "b"})",
      R"({"to": ["a"], "Subject": "s", "body": "b"})",
      R"({"to": ["a"], "subject": "s", "subject": "s", "body": "b"})",
      R"([["a"], []])",
      R"([["a"], [], "s", "b", "", null, [], null, 9])",
      R"("text")",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_draft_text(text)) << text;
  std::string deep = R"({"to": [], "subject": "s", "body": "b", "x": )";
  deep += std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(parse_draft_text(deep));
  std::string fits = R"({"to": [], "subject": "s", "body": "b", "x": )";
  fits += std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse_draft_text(fits));
}

}  // namespace
}  // namespace zqv::mail
