/*
 * Checks the parts of a reply that are derived from the message it answers: subject, recipient,
 * copy list, quotation and references. Each helper is called directly with small made-up input,
 * chosen so that its limits show in the expected value.
 */
#include "zqv-mail/tools/detail/reply_draft.hpp"

#include <gtest/gtest.h>

#include "zqv-mail/tools/untrusted.hpp"

namespace zqv::mail {
namespace {

// An existing prefix counts in either case and without a blank after it, but only at the very
// start: " Re: x" gets a second one.
TEST(ReplyDraft, SubjectGetsOnePrefixThenLosesControlsAndIsCut) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Question", "Re: Question"},
      {"RE:Question", "RE:Question"},
      {"re: question", "re: question"},
      {"Fwd: plan", "Re: Fwd: plan"},
      {"", "Re: "},
      {" Re: x", "Re:  Re: x"},
      {"a\tb\x7F"
       "c",
       "Re: abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_subject(c.in), c.out) << c.in;
  // The prefix counts toward the limit: 4 + 296 = 300 characters.
  EXPECT_EQ(reply_subject(std::string(400, 's')), "Re: " + std::string(296, 's'));
}

TEST(ReplyDraft, ReplyToWinsOnlyWithAnAddressPart) {
  // The first entry is taken and lowercased; the second is ignored.
  const ReplyAddress other = reply_address({{"Sales", "SALES@Example.net"}, {{}, "x@example.net"}}, "bob@example.net");
  EXPECT_EQ(other.address, "sales@example.net");
  EXPECT_TRUE(other.differs);
  EXPECT_FALSE(reply_address({{{}, "Bob@Example.NET"}}, "bob@example.net").differs);
  // An entry without an address can't be replied to, so the sender's address stands.
  const ReplyAddress name_only = reply_address({{"Just a name", {}}}, "bob@example.net");
  EXPECT_EQ(name_only.address, "bob@example.net");
  EXPECT_FALSE(name_only.differs);
}

TEST(ReplyDraft, ReplyAllSkipsOwnRepeatedUnusableAndStopsAtTen) {
  ParsedMessage original;
  original.to = {{{}, "ANN@example.org"}, {{}, "Bob@example.net"}, {"name only", {}}, {{}, "not an address"}};
  for (int i = 0; i < 12; ++i) original.cc.push_back({{}, "p" + std::to_string(i) + "@example.net"});
  original.cc.insert(original.cc.begin(), MimeAddress{{}, "P0@example.net"});
  // Ann is the account itself, Bob is already addressed, and two entries have no usable address.
  // P0 comes first and makes the later p0 a repeat, so p0 to p8 remain: nine copies plus Bob are
  // ten recipients.
  const std::vector<std::string> cc = reply_all_cc(original, {"ann@example.org"}, {"bob@example.net"});
  ASSERT_EQ(cc.size(), 9u);
  EXPECT_EQ(cc.front(), "p0@example.net");
  EXPECT_EQ(cc.back(), "p8@example.net");
}

TEST(ReplyDraft, QuotesFortyLinesOfThreeHundredCharacters) {
  MessageRow row;
  row.date = 1700000000;
  row.from_addr = "bob@example.net";
  const std::string attribution = "On " + local_time_text(row.date) + ", " + sender_label(row) + " wrote:\n";
  EXPECT_EQ(quoted_original("", row), attribution + "\n");
  // Line ends become plain newlines, an empty line keeps its mark, and the final newline starts no
  // further line.
  EXPECT_EQ(quoted_original("a\r\n\r\nb\n", row), attribution + "> a\n> \n> b\n");
  std::string long_text = std::string(350, 'x') + "\n";
  for (int i = 1; i < 45; ++i) long_text += "line " + std::to_string(i) + "\n";
  const std::string quoted = quoted_original(long_text, row);
  EXPECT_EQ(quoted.substr(attribution.size(), 303), "> " + std::string(300, 'x') + "\n");
  EXPECT_TRUE(quoted.ends_with("\n> line 39\n")) << quoted;
  EXPECT_EQ(quoted.find("line 40"), std::string::npos);
}

TEST(ReplyDraft, ReferencesDropTheAnsweredIdAndKeepFirstAndLastNine) {
  std::vector<std::string> refs;
  for (int i = 1; i <= 11; ++i) refs.push_back("r" + std::to_string(i) + "@x");
  refs.push_back("answered@x");
  refs.push_back("has space@x");
  refs.push_back("quote\"@x");
  refs.push_back("back\\slash@x");
  // The answered id and the three ids with a blank, quote or backslash go, leaving r1 to r11. The
  // first and the last nine are kept, so r2 falls out.
  const std::vector<std::string> kept = reply_references(refs, std::string("answered@x"));
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), "r1@x");
  EXPECT_EQ(kept[1], "r3@x");
  EXPECT_EQ(kept.back(), "r11@x");
  EXPECT_EQ(reply_references({"<a@x>"}, std::nullopt), std::vector<std::string>{"a@x"});
}

}  // namespace
}  // namespace zqv::mail
