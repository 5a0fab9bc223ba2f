/*
 * Checks the two ways a Draft is read back: from the JSON text that parse_draft_text and
 * draft_text_of exchange, and from a raw mail message that draft_from_server_copy takes apart. The
 * last test joins the second way to compose_message, so saving, reading and sending are covered as
 * one path. Each test builds its own input and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "zqv-mail/compose.hpp"
#include "zqv-mail/draft.hpp"
#include "zqv-mail/mime.hpp"

namespace zqv::mail {
namespace {

TEST(DraftRecord, ReadsAndWrites) {
  auto minimal = parse_draft_text(R"({"to": ["ann"], "subject": "s", "body": "b"})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_TRUE(minimal->cc.empty());
  EXPECT_EQ(minimal->quoted, "");
  EXPECT_FALSE(minimal->in_reply_to.has_value());
  EXPECT_EQ(
      draft_text_of(*minimal),
      R"({"to":["ann"],"cc":[],"subject":"s","body":"b","quoted":"","inReplyTo":null,"references":[],"messageId":null})");

  // The fields are filled by position, in the order of the keys written above, so reordering the
  // struct would shift these values.
  Draft full{{"a@b.c"}, {"c@d.e"}, "Ré: ü", "line\n\"q\"", "> old", "<p@x>", {"<r1>", "<r2>"}, ""};
  auto back = parse_draft_text(draft_text_of(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_TRUE(back->message_id.has_value());  // an empty text is present

  // The array form takes the same fields by position, and the last four may be left out.
  EXPECT_TRUE(parse_draft_text(R"([["a"], [], "s", "b"])"));
  // An unknown key is skipped whatever it holds, and white space may follow the closing brace.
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
  // The outer object counts as one level: with 127 arrays inside it the text is 128 deep and
  // refused, while 126 arrays make 127 and still fit.
  std::string deep = R"({"to": [], "subject": "s", "body": "b", "x": )";
  deep += std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(parse_draft_text(deep));
  std::string fits = R"({"to": [], "subject": "s", "body": "b", "x": )";
  fits += std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse_draft_text(fits));
}

TEST(DraftFromServerCopy, SplitsAtTheAttributionAndRefusesWhatIsMissing) {
  const std::string head = "From: me@x.org\r\nSubject: Re: Hi\r\nMessage-ID: <r@x>\r\nReferences: <a@x> <b@x>\r\n";
  auto draft = draft_from_server_copy(head +
                                          "To: Ann <ann@x.org>\r\nCc: ANN@x.org, bo@x.org\r\n\r\n"
                                          "\r\n  Yes.\r\n\r\nOn Tue, Ann wrote:\r\n> Hi\u200b\r\n",
                                      "b@x");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->to, std::vector<std::string>{"ann@x.org"});
  EXPECT_EQ(draft->cc, std::vector<std::string>{"bo@x.org"});
  EXPECT_EQ(draft->body, "Yes.");
  // Line ends become a plain \n and the zero-width space after "Hi" is dropped.
  EXPECT_EQ(draft->quoted, "On Tue, Ann wrote:\n> Hi\n");
  // The answered message, b@x, leaves the references and is kept in in_reply_to alone.
  EXPECT_EQ(draft->references, std::vector<std::string>{"a@x"});
  EXPECT_EQ(draft->in_reply_to, "b@x");
  EXPECT_EQ(draft->message_id, "r@x");

  // No attribution line: everything is the body.
  auto whole = draft_from_server_copy(head + "To: ann@x.org\r\n\r\nOn second thought, no.\r\n", "b@x");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "On second thought, no.");
  EXPECT_EQ(whole->quoted, "");

  const std::pair<const char*, std::string> refused[] = {
      {"no recipient", head + "\r\nYes.\r\n"},
      {"blank subject", "From: me@x.org\r\nTo: ann@x.org\r\nSubject: \t\r\n\r\nYes.\r\n"},
      {"only a quotation", head + "To: ann@x.org\r\n\r\nOn Tue, Ann wrote:\r\n> Hi\r\n"},
  };
  for (const auto& [what, raw] : refused) EXPECT_FALSE(draft_from_server_copy(raw, "b@x")) << what;
}

// A reply saved to the server, read back and sent names the answered
// message once in its References.
TEST(DraftFromServerCopy, RoundTripKeepsTheReferencesOnce) {
  Draft reply;
  reply.to = {"ann@x.org"};
  reply.subject = "Re: Hi";
  reply.body = "Yes.";
  reply.references = {"a@x"};
  reply.in_reply_to = "b@x";
  reply.message_id = "r@x";
  auto saved = compose_message(reply, "me@x.org");
  ASSERT_TRUE(saved);
  // The saved copy names b@x in its References, because compose_message appends in_reply_to there.
  // Reading has to take it out again, or the second compose would list it twice.
  auto read = draft_from_server_copy(*saved, "b@x");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->references, reply.references);
  auto sent = compose_message(*read, "me@x.org");
  ASSERT_TRUE(sent);
  EXPECT_EQ(parse_message(*sent)->references, (std::vector<std::string>{"a@x", "b@x"}));
}

}  // namespace
}  // namespace zqv::mail
