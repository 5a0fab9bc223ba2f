// The folder sync against a real Dovecot: first load, flag changes by
// CONDSTORE, vanished mail, a renumbered folder; and against a scripted
// server that refuses CONDSTORE.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/imap/sync.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/scripted_server.hpp"

namespace zqv::mail::imap {
namespace imap_sync_test {

namespace asio = boost::asio;
using Synced = std::variant<SyncCounts, std::string>;

// All that carries over from one sync to the next is what lives in the server and in the store:
// sync() logs in afresh on each call. Changes made with doveadm between two calls therefore have
// to be found from the saved folder state.
class DovecotSync : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can use store-> without
  // checking it. The store is optional because open_in may fail and its value is known only at
  // this point.
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    auto opened = MailStore::open_in(dir.path());
    ASSERT_TRUE(opened);
    store.emplace(std::move(*opened));
  }

  // The coroutine lambda captures by reference and is itself a temporary. That holds because
  // block_on hands back the finished value within the same return statement, while io and the
  // closure are still alive.
  Synced sync() {
    asio::io_context io;
    return async::block_on(io, [&]() -> Task<Synced> {
      // Named first: GCC 12 destroys temporaries of a co_await expression twice.
      const ImapLogin login{ImapLogin::Kind::password, testing::kUmlaut, testing::kUmlautPassword,
                            server.endpoint(Security::tls)};
      auto opened = co_await imap_login(login);
      // This refers into opened, which must stay in scope until logout is done. If the login gave
      // the other alternative, std::get throws and the test fails with an exception instead of an
      // error string.
      auto& session = std::get<ImapSession>(opened);
      // The result is kept before logging out, so what becomes of the logout, which has five
      // seconds, does not change the answer.
      Synced result = co_await sync_folder("acc", "INBOX", session, *store);
      co_await logout(session, std::chrono::seconds(5));
      co_return result;
    }());
  }

  // gtest's ASSERT macros need a void function, so an error is recorded with ADD_FAILURE and
  // zeroed counts are returned. Those equal the counts of a sync that found nothing, so it is the
  // recorded failure that tells the two apart.
  SyncCounts counts() {
    auto got = sync();
    if (auto* error = std::get_if<std::string>(&got)) ADD_FAILURE() << *error;
    return std::holds_alternative<SyncCounts>(got) ? std::get<SyncCounts>(got) : SyncCounts{};
  }

  // The trailing space is part of the result: callers append the next words of the doveadm command
  // directly.
  std::string user() const { return "-u '" + testing::kUmlaut + "' "; }

  testing::Dovecot server;
  // Members are destroyed in reverse order: the store closes first, then its directory goes, then
  // the server.
  zqv::test::TempDir dir;
  std::optional<MailStore> store;
};

// The subject is also the left side of the Message-ID ("one" gives <one@x>), so messages that must
// differ need different subjects without spaces. The default of 6 body bytes is what the test
// later reads back as the snippet "bbbbbb".
std::string message(const std::string& subject, const std::string& date, std::size_t body_bytes = 6) {
  return "From: Sender <s@example.org>\nTo: u@example.org\nSubject: " + subject + "\nDate: " + date +
         "\nMessage-ID: <" + subject + "@x>\n\n" + std::string(body_bytes, 'b') + "\n";
}

// The order of the saves matters: the mailbox numbers them 1 for "one", 2 for "big" and 3 for
// "future", and the doveadm commands further down name UIDs 1 and 2.
TEST_F(DovecotSync, LoadsChangesAndForgets) {
  server.save(testing::kUmlaut, "INBOX", message("one", "Mon, 1 Jan 2024 10:00:00 +0000"));
  server.save(testing::kUmlaut, "INBOX", message("big", "Mon, 1 Jan 2024 10:00:00 +0000", 1'000'100));
  server.save(testing::kUmlaut, "INBOX", message("future", "Fri, 1 Jan 2100 10:00:00 +0000"));

  // The counts are, in order: added, flags changed, removed, too large to load, and whether the
  // folder was renumbered. "big" is both one of the three added and the one in the fourth place.
  EXPECT_EQ(counts(), (SyncCounts{3, 0, 0, 1, false}));
  auto rows = store->recent_in_folder("INBOX", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  // Rows are told apart by subject, so the order in which the store returns them does not matter
  // here.
  for (const MessageRow& row : *rows) {
    EXPECT_EQ(row.account, "acc");
    if (row.subject == "big") {
      // A large message still gets a row with its sender and subject, but a fixed text takes the
      // place of a snippet from its body.
      EXPECT_EQ(row.snippet, kLargeMessageSnippet);
    } else if (row.subject == "one") {
      EXPECT_EQ(row.snippet, "bbbbbb");
    } else {
      // The clock is read after the sync, so it cannot be behind the arrival time, and a date
      // capped at arrival plus 86400 seconds stays within the bound. The 2100 date from the header
      // would be far above it.
      EXPECT_LE(row.date, now_seconds() + 86400);  // capped a day after arrival
    }
    EXPECT_EQ(row.from_addr, "s@example.org");
  }

  // Nothing changed: nothing written.
  EXPECT_EQ(counts(), (SyncCounts{0, 0, 0, 0, false}));
  // A flag set elsewhere and a message expunged elsewhere.
  server.doveadm("flags add " + user() + "'\\Flagged' mailbox INBOX uid 1");
  server.doveadm("expunge " + user() + "mailbox INBOX uid 2");
  server.save(testing::kUmlaut, "INBOX", message("four", "Mon, 1 Jan 2024 11:00:00 +0000"));
  // One sync has to find all three changes: "four" is new, UID 1 has another flag, and UID 2 is
  // gone.
  EXPECT_EQ(counts(), (SyncCounts{1, 1, 1, 0, false}));
  auto flags = store->folder_flags("acc", "INBOX");
  ASSERT_TRUE(flags);
  EXPECT_EQ((*flags)[1], "\\Flagged");

  // Renumbered on the server: the cache starts over.
  server.doveadm("mailbox update " + user() + "--uid-validity 7 INBOX");
  // The three messages left ("one", "future" and "four") all count as added again. The rows
  // dropped from the cache do not count as removed; the last field reports the restart instead.
  EXPECT_EQ(counts(), (SyncCounts{3, 0, 0, 0, true}));
  auto state = store->folder_state("acc", "INBOX");
  // Two layers are checked: whether the store could be read, and whether it holds a state for this
  // folder.
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->uidvalidity, 7u);
  EXPECT_TRUE((*state)->highest_modseq.has_value());
}

TEST(ScriptedSync, ServerWithoutCondstoreComparesFlags) {
  zqv::test::TempDir dir;
  auto store = MailStore::open_in(dir.path());
  ASSERT_TRUE(store);
  // The cache knows UID 5 as seen; the server has it flagged too.
  MessageRow cached;
  cached.account = "acc";
  cached.folder = "INBOX";
  cached.uid = 5;
  // This must equal the UIDVALIDITY the script announces below. With another number the folder
  // would count as renumbered, and the comparison of flags would not be what is tested.
  cached.uidvalidity = 9;
  cached.flags = "\\Seen";
  ASSERT_TRUE(store->upsert_message(cached));
  // The saved state starts with a modseq of 100, so the last check of this test shows that the
  // sync cleared it, not merely that none was ever set.
  ASSERT_TRUE(store->save_folder_state("acc", "INBOX", FolderState{9, 100, 5}));

  // The script's lambda writes here by reference, so the list is declared before the script and
  // outlives it.
  std::vector<std::string> asked;
  testing::Scripted script{"", [&](const std::string& line) {
                             const std::string tag = testing::tag_of(line);
                             // Skips the tag and the space after it: "a1 NOOP" with tag "a1"
                             // leaves "NOOP".
                             std::string command = line.substr(tag.size() + 1);
                             if (!command.empty() && command.back() == '\r') command.pop_back();
                             asked.push_back(command);
                             // The tagged BAD refuses the parameter, not the folder, so the sync
                             // is expected to go on with a plain SELECT.
                             if (command == "SELECT INBOX (CONDSTORE)") return tag + " BAD no such parameter\r\n";
                             if (command == "SELECT INBOX")
                               return "* OK [UIDVALIDITY 9] v\r\n* OK [UIDNEXT 6] n\r\n" + tag + " OK done\r\n";
                             // The answer names UID 5 twice, the second time with no flags. The
                             // checks below expect the first line to win and the message to count
                             // as one change, so a repeated line must neither overwrite the flags
                             // nor be counted again.
                             if (command == "UID FETCH 1:* (UID FLAGS)")
                               return "* 1 FETCH (UID 5 FLAGS (\\Seen \\Flagged))\r\n* 1 FETCH (UID 5 FLAGS ())\r\n" +
                                      tag + " OK done\r\n";
                             if (command == "UID SEARCH ALL") return "* SEARCH 5\r\n" + tag + " OK done\r\n";
                             return tag + " OK done\r\n";
                           }};
  // Declared before the session so that it is destroyed after it.
  asio::io_context io;
  ImapSession session = testing::scripted_session(io, script);
  Synced got = async::block_on(io, sync_folder("acc", "INBOX", session, *store));
  // The text after << is evaluated only when the assertion fails, so std::get<std::string> is not
  // reached while got holds counts.
  ASSERT_TRUE(std::holds_alternative<SyncCounts>(got)) << std::get<std::string>(got);
  EXPECT_EQ(std::get<SyncCounts>(got), (SyncCounts{0, 1, 0, 0, false}));
  // The whole conversation is compared, so a further command would fail the test too. No body is
  // fetched, because UID 5 is already in the cache.
  EXPECT_EQ(asked, (std::vector<std::string>{"SELECT INBOX (CONDSTORE)", "SELECT INBOX", "UID FETCH 1:* (UID FLAGS)",
                                             "NOOP", "UID SEARCH ALL"}));
  EXPECT_EQ((*store->folder_flags("acc", "INBOX"))[5], "\\Seen \\Flagged");
  // No modseq is kept from a server that has none.
  EXPECT_FALSE((*store->folder_state("acc", "INBOX"))->highest_modseq);
}

TEST(ScriptedSync, FirstSyncTakesTheNewest500) {
  zqv::test::TempDir dir;
  auto store = MailStore::open_in(dir.path());
  ASSERT_TRUE(store);
  std::vector<std::string> fetched_sets;
  testing::Scripted script{"", [&](const std::string& line) {
                             const std::string tag = testing::tag_of(line);
                             std::string command = line.substr(tag.size() + 1);
                             if (!command.empty() && command.back() == '\r') command.pop_back();
                             std::string out;
                             if (command.rfind("SELECT", 0) == 0) {
                               // Matching by prefix answers SELECT with or without CONDSTORE. The
                               // 77 is the modseq expected in the saved state at the end.
                               out = "* OK [UIDVALIDITY 3] v\r\n* OK [HIGHESTMODSEQ 77] m\r\n";
                             } else if (command == "UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE)") {
                               // The listed size of 40 is small enough for the bodies to be
                               // fetched. It need not match them: the body for UID 701 is 21 bytes
                               // long, and the literal below announces that real length.
                               for (int uid = 1; uid <= 1200; ++uid)
                                 out += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                                        " FLAGS () RFC822.SIZE 40 INTERNALDATE \"01-Jan-2024 10:00:00 +0000\")\r\n";
                             } else if (command.rfind("UID FETCH ", 0) == 0) {
                               // "UID FETCH " is 10 characters long, so the set runs from there to
                               // the next space: "UID FETCH 701,702 (..." gives "701,702". The
                               // listing with 1:* also has this prefix, so its branch must come
                               // first or it would be recorded as a set.
                               const std::string set = command.substr(10, command.find(' ', 10) - 10);
                               fetched_sets.push_back(set);
                               // Taking the smaller of find and the size turns "no more commas"
                               // into the end of the string. For "701,702" the commas are at 3 and
                               // then 7, pos becomes 4 and then 8, and 8 ends the loop.
                               for (std::size_t pos = 0; pos <= set.size();) {
                                 const auto comma = std::min(set.find(',', pos), set.size());
                                 const std::string uid = set.substr(pos, comma - pos);
                                 const std::string body = "Subject: m" + uid + "\r\n\r\nhi\r\n";
                                 // Every message is sent as number 1, so the UID is what ties a
                                 // body to its listing.
                                 out += "* 1 FETCH (UID " + uid + " BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                                        body + ")\r\n";
                                 pos = comma + 1;
                               }
                             } else if (command == "UID SEARCH ALL") {
                               // All 1200 UIDs are reported as present, so none of the stored
                               // messages looks vanished.
                               out = "* SEARCH";
                               for (int uid = 1; uid <= 1200; ++uid) out += " " + std::to_string(uid);
                               out += "\r\n";
                             }
                             return out + tag + " OK done\r\n";
                           }};
  asio::io_context io;
  ImapSession session = testing::scripted_session(io, script);
  Synced got = async::block_on(io, sync_folder("acc", "INBOX", session, *store));
  ASSERT_TRUE(std::holds_alternative<SyncCounts>(got)) << std::get<std::string>(got);
  EXPECT_EQ(std::get<SyncCounts>(got).added, 500u);
  EXPECT_EQ(fetched_sets.size(), 20u);  // 25 at a time
  // The newest 500 of 1200 are UIDs 701 to 1200, and they are asked for in rising order.
  EXPECT_EQ(fetched_sets.front().substr(0, 8), "701,702,");
  auto uids = store->folder_uids("acc", "INBOX");
  ASSERT_TRUE(uids);
  EXPECT_EQ(uids->front(), 701u);
  auto state = store->folder_state("acc", "INBOX");
  // The mark moves to the top of the folder, although UIDs 1 to 700 were not fetched.
  EXPECT_EQ((*state)->last_uid, 1200u);
  EXPECT_EQ((*state)->highest_modseq, 77);
}

// The command of a scripted line, without its tag and line end.
std::string command_of(const std::string& line) {
  std::string command = line.substr(testing::tag_of(line).size() + 1);
  if (!command.empty() && command.back() == '\r') command.pop_back();
  return command;
}

// Takes the script by value and moves it into the session, so a caller with a named script passes
// a copy. The time limit turns a sync that stalls into an ordinary error string, which the tests
// can print.
Synced scripted_sync(MailStore& store, testing::Scripted script) {
  asio::io_context io;
  ImapSession session = testing::scripted_session(io, std::move(script));
  auto synced =
      async::block_on(io, async::with_timeout(sync_folder("acc", "INBOX", session, store), std::chrono::seconds(10)));
  if (!synced) return std::string("no answer within 10 s");
  return std::move(*synced);
}

TEST(ScriptedSync, FolderWithoutUidvalidity) {
  zqv::test::TempDir dir;
  auto store = MailStore::open_in(dir.path());
  ASSERT_TRUE(store);
  // A function rather than one script, so that both syncs below start with a fresh copy of the
  // same server.
  const auto script = [] {
    return testing::Scripted{"", [](const std::string& line) {
                               const std::string tag = testing::tag_of(line);
                               const std::string command = command_of(line);
                               std::string out;
                               if (command.rfind("SELECT", 0) == 0) {
                                 // The answer leaves out UIDVALIDITY. The sync is expected to save
                                 // 0 for it and to find 0 equal to 0 the next time.
                                 out = "* 2 EXISTS\r\n* OK [UIDNEXT 3] n\r\n";
                               } else if (command == "UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE)") {
                                 // INTERNALDATE was asked for but is missing from these lines;
                                 // both messages must be taken all the same.
                                 out =
                                     "* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 20)\r\n"
                                     "* 2 FETCH (UID 2 FLAGS (\\Seen) RFC822.SIZE 20)\r\n";
                               } else if (command == "UID FETCH 1,2 (UID BODY.PEEK[])") {
                                 for (const char* uid : {"1", "2"}) {
                                   const std::string body = std::string("Subject: m") + uid + "\r\n\r\nhi\r\n";
                                   out += std::string("* 1 FETCH (UID ") + uid + " BODY[] {" +
                                          std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
                                 }
                               } else if (command == "UID SEARCH ALL") {
                                 out = "* SEARCH 1 2\r\n";
                               }
                               return out + tag + " OK done\r\n";
                             }};
  };
  Synced first = scripted_sync(*store, script());
  ASSERT_TRUE(std::holds_alternative<SyncCounts>(first)) << std::get<std::string>(first);
  EXPECT_EQ(std::get<SyncCounts>(first), (SyncCounts{2, 0, 0, 0, false}));
  auto state = store->folder_state("acc", "INBOX");
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->uidvalidity, 0u);
  EXPECT_EQ((*state)->last_uid, 2u);
  // The same answer again is no renumbering: nothing is dropped or fetched.
  Synced second = scripted_sync(*store, script());
  ASSERT_TRUE(std::holds_alternative<SyncCounts>(second)) << std::get<std::string>(second);
  // The script would still serve both bodies, so a cache that started over would show up here as 2
  // added and a true last field.
  EXPECT_EQ(std::get<SyncCounts>(second), (SyncCounts{0, 0, 0, 0, false}));
  EXPECT_EQ(store->folder_uids("acc", "INBOX")->size(), 2u);
}

// A body announced over the literal cap ends the sync at once: the rest of
// it is never waited for.
TEST(ScriptedSync, HugeLiteralEndsTheSync) {
  zqv::test::TempDir dir;
  auto store = MailStore::open_in(dir.path());
  ASSERT_TRUE(store);
  testing::Scripted script{"", [](const std::string& line) {
                             const std::string tag = testing::tag_of(line);
                             const std::string command = command_of(line);
                             if (command.rfind("SELECT", 0) == 0)
                               return "* OK [UIDVALIDITY 4] v\r\n" + tag + " OK done\r\n";
                             // The listing gives a size of 20, so the message does not pass for a
                             // large one and its body is asked for. The literal then contradicts
                             // that size.
                             if (command.rfind("UID FETCH 1:*", 0) == 0)
                               return "* 1 FETCH (UID 1 RFC822.SIZE 20)\r\n" + tag + " OK done\r\n";
                             // Announces 26000001 bytes, then sends neither the bytes nor a tagged
                             // line, so a reader that waited for them would get nothing more.
                             return std::string("* 1 FETCH (UID 1 BODY[] {26000001}\r\n");
                           }};
  script.hold = true;
  // This is the sync's own error and not the "no answer within 10 s" of scripted_sync, which shows
  // that it gave up before the time limit.
  EXPECT_EQ(scripted_sync(*store, script), Synced(std::string("the mail server did not answer well (messages)")));
  // No state is saved for the folder, so the failed sync does not pass for a finished first load.
  EXPECT_FALSE(*store->folder_state("acc", "INBOX"));
}

}  // namespace imap_sync_test
}  // namespace zqv::mail::imap
