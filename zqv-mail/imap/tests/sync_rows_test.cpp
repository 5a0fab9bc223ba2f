/*
 * Checks the functions that build a cache row, without a server or a database. Flags, dates and
 * digests are made by hand with a fixed now, so the expected times can be worked out on paper. The
 * structure cases instead go through parse_response, so they also depend on the codec reading a
 * FETCH answer correctly.
 */
#include <gtest/gtest.h>

#include "zqv-mail/imap/sync.hpp"

namespace zqv::mail::imap {
namespace {

Value atom(std::string text) {
  Value v;
  v.kind = Value::Kind::atom;
  v.text = std::move(text);
  return v;
}

// System flags come back in canonical spelling whatever case they were sent in, while the keyword
// keeps its own and the order holds.
TEST(SyncRows, FlagsText) {
  EXPECT_EQ(flags_text({atom("\\SEEN"), atom("\\Recent"), atom("$Forwarded"), atom("\\flagged"), atom("\\*")}),
            "\\Seen $Forwarded \\Flagged");
  EXPECT_EQ(flags_text({}), "");
}

TEST(SyncRows, InternalDate) {
  EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), 837596665);
  // A day below 10 may be padded with a space.
  EXPECT_EQ(parse_internal_date(" 1-Jan-1970 00:00:00 +0000"), 0);
  // The month is matched without regard to case, and 01:00 at +0100 is midnight UTC.
  EXPECT_EQ(parse_internal_date("01-jan-2000 01:00:00 +0100"), 946684800);
  // In turn: nothing at all, an unknown month, no zone, a day over 31 and an hour over 23.
  for (const char* bad : {"", "17-Jly-1996 02:44:25 -0700", "17-Jul-1996 02:44:25", "32-Jul-1996 02:44:25 -0700",
                          "17-Jul-1996 25:44:25 -0700"})
    EXPECT_FALSE(parse_internal_date(bad)) << bad;
}

TEST(SyncRows, MessageDate) {
  const std::int64_t internal = 1'000'000, now = 2'000'000;
  EXPECT_EQ(message_date(internal + 3 * 86400, internal, now), internal + 86400);  // capped a day after
  EXPECT_EQ(message_date(internal - 50, internal, now), internal - 50);            // earlier is kept
  // A header date of 0 counts as missing.
  EXPECT_EQ(message_date(0, internal, now), internal);
  EXPECT_EQ(message_date(std::nullopt, 0, now), now);
  // The internal date of 0 is replaced by now before the cap applies, so five days ahead becomes
  // one day after now.
  EXPECT_EQ(message_date(now + 5 * 86400, 0, now), now + 86400);
}

TEST(SyncRows, RowOfADigest) {
  FetchedMessage digest;
  // Longer than the 500 characters a row keeps, so the cut shows.
  digest.subject = std::string(600, 's');
  digest.from_addr = "a@b.c";
  digest.to = {"x@y.z", "q@r.s"};
  digest.message_id = "id@x";
  digest.in_reply_to = {"p1@x", "p2@x"};
  digest.text = "Hello there.\n> quoted\n";
  digest.list_unsubscribe = true;
  const ListedMessage listed{"\\Seen", 7, 10, 1000};
  // Ten days after the epoch, 11 January 1970; the invitations below are dated around it.
  const std::int64_t now = 10 * 86400;
  MessageRow row = row_of(digest, listed, "acc", "INBOX", 42, false, now);
  EXPECT_EQ(row.subject.size(), 500u);
  EXPECT_EQ(row.to_addrs, "x@y.z, q@r.s");
  EXPECT_EQ(row.in_reply_to, "p1@x");
  // The quoted line is left out of the snippet.
  EXPECT_EQ(row.snippet, "Hello there.");
  // The digest has no date of its own, so the listed internal date is used.
  EXPECT_EQ(row.date, 1000);
  EXPECT_TRUE(row.bulk);
  // The digest still has its text here, yet the header-only flag alone decides the snippet.
  EXPECT_EQ(row_of(digest, listed, "acc", "INBOX", 42, true, now).snippet, kLargeMessageSnippet);

  // Invitations: answerable and upcoming, past, repeating, cancelled.
  auto invite = [&](const std::string& method, const std::string& start, bool repeats) {
    // Works on a copy, so each invitation is the only calendar part in its digest.
    FetchedMessage d = digest;
    d.calendar_parts = {"BEGIN:VCALENDAR\r\nMETHOD:" + method + "\r\nBEGIN:VEVENT\r\nSUMMARY:Meet\r\nDTSTART:" + start +
                        "\r\n" + (repeats ? "RRULE:FREQ=WEEKLY\r\n" : "") + "END:VEVENT\r\nEND:VCALENDAR\r\n"};
    return row_of(d, listed, "acc", "INBOX", 42, false, now);
  };
  // 12 January is day 11, a day after now.
  MessageRow upcoming = invite("REQUEST", "19700112T000000Z", false);
  EXPECT_TRUE(upcoming.has_calendar);
  EXPECT_EQ(upcoming.invite_start, 11 * 86400);
  // 9 January is day 8, before the cutoff at day 9. The start is still stored, so it must not be
  // read as a sign that the invitation is open.
  MessageRow past = invite("REQUEST", "19700109T000000Z", false);
  EXPECT_FALSE(past.has_calendar);
  EXPECT_EQ(past.invite_start, 8 * 86400);
  // The same past start counts when the event repeats, since later occurrences may lie ahead.
  EXPECT_TRUE(invite("REQUEST", "19700109T000000Z", true).has_calendar);
  // A cancellation parses but cannot be answered, so neither the mark nor the start is set.
  MessageRow cancelled = invite("CANCEL", "19700112T000000Z", false);
  EXPECT_FALSE(cancelled.has_calendar);
  EXPECT_FALSE(cancelled.invite_start);
}

}  // namespace

namespace structure_test {

// The BODYSTRUCTURE of a FETCH answer, as the sync reads it.
Value structure(const std::string& text) {
  auto answer = parse_response("* 1 FETCH (UID 7 BODYSTRUCTURE " + text + ")\r\n");
  EXPECT_TRUE(answer);
  // The items are UID, 7, BODYSTRUCTURE and its value, so the structure is at position 3. A failed
  // parse gives an empty Value in place of reading through an empty optional.
  return answer ? answer->data.at(0).items.at(3) : Value{};
}

TEST(SyncRows, ALargeMessagesStructureMarksItsAttachmentsAsTheDigestWould) {
  const std::string plain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL))";
  const std::string html = R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 30 2 NIL NIL NIL))";
  // Has parameters but no NAME, unlike the .ics below; that and the missing disposition make it
  // the invitation's own calendar.
  const std::string invitation = R"(("TEXT" "CALENDAR" ("METHOD" "REQUEST") NIL NIL "7BIT" 40 3 NIL NIL NIL))";
  const std::string ics =
      R"(("TEXT" "CALENDAR" ("NAME" "invite.ics") NIL NIL "BASE64" 40 1 NIL ("ATTACHMENT" ("FILENAME" "invite.ics")) NIL))";
  // Not a text part, so it has no line count and its disposition stands at position 8, one earlier
  // than in the text parts.
  const std::string pdf =
      R"(("APPLICATION" "PDF" ("NAME" "big.pdf") NIL NIL "BASE64" 2000000 NIL ("ATTACHMENT" ("FILENAME" "big.pdf")) NIL))";
  const std::string text_file =
      R"(("TEXT" "PLAIN" NIL NIL NIL "BASE64" 12 1 NIL ("ATTACHMENT" ("FILENAME" "notes.txt")) NIL))";
  // Has neither a name nor a disposition; its type alone must mark it.
  const std::string forwarded =
      R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 300 (NIL "Lunch" NIL NIL NIL NIL NIL NIL NIL NIL) )" + plain + " 9)";
  struct Case {
    std::string what, structure;
    bool marked;
  } const cases[] = {
      {"one text part", plain, false},
      {"text and HTML", "(" + plain + html + " \"ALTERNATIVE\")", false},
      {"an invitation's calendar beside its text", "(" + plain + invitation + " \"ALTERNATIVE\")", false},
      {"an invitation's .ics sent along", "((" + plain + invitation + " \"ALTERNATIVE\")" + ics + " \"MIXED\")", true},
      {"a document", "(" + plain + pdf + " \"MIXED\")", true},
      {"a text file sent as an attachment", "(" + plain + text_file + " \"MIXED\")", true},
      {"a forwarded message", "(" + plain + forwarded + " \"MIXED\")", true},
      {"nothing readable", "NIL", false},
  };
  // The cases cover single parts, a multipart and one nested in another. NIL is no list and is
  // left unmarked.
  for (const Case& c : cases) EXPECT_EQ(structure_has_attachment(structure(c.structure)), c.marked) << c.what;
}

}  // namespace structure_test

}  // namespace zqv::mail::imap
