/*
 * Checks the message store against real SQLite files: opening and migrating them, message rows and
 * listings, folder sync, batch writes, checkpoints, removal and locking. The StoreTest cases start
 * from a fresh open store, while the StoreOpen cases first put a file in place, because they test
 * what opening does to one that already exists. Raw connections beside the store plant old
 * schemas, odd values and triggers, or hold a lock, and the store's own methods then show the
 * effect. Migration and draft claims are also raced between processes, where each child opens its
 * own store.
 */
#include <cstdio>
#include <fstream>
#include <thread>

#include "zqv-mail/tests/store_fixture.hpp"

namespace zqv::mail::test {
namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened reads as
// an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the command through the shell and gathers its standard output. The exit status is not
// passed on, and a pipe that can't be opened gives an empty string. Callers put paths in single
// quotes for the shell.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The message table as files made before the schema kept its version have it.
constexpr const char* kVersion0MessageTable =
    "CREATE TABLE message (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, folder "
    "TEXT NOT NULL, uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL, flags TEXT NOT NULL "
    "DEFAULT '', message_id TEXT NOT NULL DEFAULT '', in_reply_to TEXT NOT NULL DEFAULT '', date "
    "INTEGER NOT NULL DEFAULT 0, from_addr TEXT NOT NULL DEFAULT '', from_name TEXT NOT NULL "
    "DEFAULT '', to_addrs TEXT NOT NULL DEFAULT '', subject TEXT NOT NULL DEFAULT '', snippet "
    "TEXT NOT NULL DEFAULT '', has_attachments INTEGER NOT NULL DEFAULT 0, has_calendar INTEGER "
    "NOT NULL DEFAULT 0, invite_start INTEGER, invite_all_day INTEGER NOT NULL DEFAULT 0, bulk "
    "INTEGER NOT NULL DEFAULT 0, auto INTEGER NOT NULL DEFAULT 0, important INTEGER NOT NULL "
    "DEFAULT 0, priority INTEGER, label TEXT, reason TEXT, prioritized_by TEXT, selected INTEGER "
    "NOT NULL DEFAULT 0, draft_status TEXT, draft_requested INTEGER, UNIQUE (account, folder, "
    "uidvalidity, uid));";

TEST_F(StoreTest, OpenCreatesTheFolderAndTheSchemaShownBySqliteShell) {
  const auto db = dir.path() / "mail" / "mail.db";
  ASSERT_TRUE(std::filesystem::exists(db));
  if (!std::filesystem::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 shell";
  // The text must match schema.sql byte for byte, so a change to the store's tables needs the same
  // change in that file.
  const std::string schema = run_output("/usr/bin/sqlite3 '" + db.string() + "' .schema");
  const auto golden = std::filesystem::path(ZQV_MAIL_TEST_DATA) / "schema.sql";
  EXPECT_EQ(schema, read_file(golden));
}

TEST_F(StoreTest, OpeningAgainChangesNothingAndTheJournalIsWal) {
  ASSERT_TRUE(store->upsert_message(sample_row(1)));
  auto again = MailStore::open_in(dir.path() / "mail");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->recent_in_folder("INBOX", 10)->size(), 1u);
  // SQLite removes the log when the last connection closes, so this must be checked while the
  // stores are open.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "mail" / "mail.db-wal"));
}

// Not a fixture test: SetUp would create a current database before the old one could be put in
// place.
TEST(StoreOpen, OldDatabaseGainsDraftTextOnce) {
  zqv::test::TempDir dir;
  const auto path = dir.path() / "mail.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         (std::string(kVersion0MessageTable) +
                          "INSERT INTO message (account, folder, uidvalidity, uid) VALUES ('a', 'INBOX', 1, 1);")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the children start, since an SQLite connection must not be carried across a
  // fork. Each child opens the file for itself.
  sqlite3_close(db);

  // Several processes migrate at once: each open succeeds, one column results.
  const std::vector<std::string> failed = failures_in_children(8, [&](int) -> std::optional<std::string> {
    auto opened = MailStore::open_at(path);
    if (!opened) return opened.error().full_text();
    return std::nullopt;
  });
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  auto store = MailStore::open_at(path);
  ASSERT_TRUE(store) << store.error().message();
  auto rows = store->recent_in_folder("INBOX", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The old row survives the migration, and its new column reads as absent, not as an empty text.
  EXPECT_EQ(store->draft_text((*rows)[0].id)->has_value(), false);
}

// A file made before the version was kept, with or without the column it
// gained then, one of version 1 (before sends were marked unsettled), and
// one from a newer app: the first three reach the current version with one
// draft_text and one send_unsettled column, a row of version 1 reading as
// settled; the newer one is refused, its tables untouched.
TEST(StoreOpen, FilesOfEveryVersionOpenOrAreRefused) {
  struct Case {
    const char* name;
    const char* after_table;  // run once the message table is made
    bool opens;
  };
  const Case cases[] = {
      {"version 0 without draft_text", "", true},
      {"version 0 with draft_text", "ALTER TABLE message ADD COLUMN draft_text TEXT", true},
      {"version 1", "ALTER TABLE message ADD COLUMN draft_text TEXT", true},
      {"newer than the app", "PRAGMA user_version = 9", false},
  };
  // Runs a query on a connection of its own and gives the first column as a number, or -1 when the
  // file doesn't open or no row comes back. Opening and closing each time means it reads what is
  // in the file, apart from any store. The queries must give a value that isn't NULL, because the
  // callback converts it directly.
  auto ask = [](const std::filesystem::path& path, const char* query) {
    sqlite3* db = nullptr;
    std::int64_t answer = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK)
      sqlite3_exec(
          db, query,
          [](void* out, int, char** values, char**) {
            *static_cast<std::int64_t*>(out) = std::stoll(values[0]);
            return 0;
          },
          &answer, nullptr);
    sqlite3_close(db);
    return answer;
  };
  for (const Case& c : cases) {
    zqv::test::TempDir dir;
    const auto path = dir.path() / "mail.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kVersion0MessageTable, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    ASSERT_EQ(sqlite3_exec(db, c.after_table, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    sqlite3_close(db);
    // The table made above is only the start for this case. The store first brings the file to the
    // current version, then raw SQL takes away send_unsettled and sets the version back to 1, so
    // the next open has just that step to do.
    if (std::string_view(c.name) == "version 1") {
      // As version 1 left it: every table, and a send under way.
      ASSERT_TRUE(MailStore::open_at(path)) << c.name;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "ALTER TABLE message DROP COLUMN send_unsettled; PRAGMA user_version = 1; "
                             "INSERT INTO message (account, folder, uidvalidity, uid, draft_status, draft_requested) "
                             "VALUES ('a', 'INBOX', 1, 1, 'sending', 5)",
                             nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    // Taken before the open under test, so the refused case can show that the number is still what
    // it was.
    const std::int64_t version_before = ask(path, "PRAGMA user_version");

    auto opened = MailStore::open_at(path);
    ASSERT_EQ(bool(opened), c.opens) << c.name;
    const std::int64_t draft_columns =
        ask(path, "SELECT count(*) FROM pragma_table_info('message') WHERE name = 'draft_text'");
    if (c.opens) {
      EXPECT_EQ(ask(path, "PRAGMA user_version"), 2) << c.name;
      EXPECT_EQ(draft_columns, 1) << c.name;
      EXPECT_EQ(ask(path, "SELECT count(*) FROM pragma_table_info('message') WHERE name = 'send_unsettled'"), 1)
          << c.name;
      EXPECT_EQ(ask(path, "SELECT count(*) FROM sqlite_schema WHERE name = 'sent_log'"), 1) << c.name;
      // This asks only that the column can be read: the version 0 files have no row 1, and that is
      // not an error.
      EXPECT_TRUE(opened->draft_text(1)) << c.name;
      if (std::string_view(c.name) == "version 1") {
        // The row was left at 'sending' with a request time of 5. Reading as settled, it can be
        // claimed again at 1000.
        EXPECT_TRUE(*opened->claim_draft_for_send(1, 1000)) << c.name;
      }
    } else {
      EXPECT_NE(opened.error().message().find("newer version of the app"), std::string::npos)
          << opened.error().message();
      EXPECT_NE(opened.error().message().find(path.string()), std::string::npos) << opened.error().message();
      EXPECT_EQ(ask(path, "PRAGMA user_version"), version_before);
      // A refused file gets neither the new column nor the other tables, so the version check has
      // to come before any change to the schema.
      EXPECT_EQ(draft_columns, 0);
      EXPECT_EQ(ask(path, "SELECT count(*) FROM sqlite_schema WHERE name = 'sent_log'"), 0);
    }
  }
}

TEST(StoreOpen, FailuresKeepTheFileAndNameThePath) {
  zqv::test::TempDir dir;
  const auto junk = dir.path() / "mail.db";
  // One page of text without SQLite's header. The open must fail and leave these bytes exactly as
  // they are, not start a new database over them.
  const std::string bytes(4096, 'x');
  zqv::test::put(junk, bytes);
  auto opened = MailStore::open_at(junk);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message().find("not a database"), std::string::npos) << opened.error().message();
  EXPECT_EQ(read_file(junk), bytes);

  // A folder where the file should be: SQLite can't open it, the text names the path.
  std::filesystem::create_directories(dir.path() / "taken" / "mail.db");
  auto blocked = MailStore::open_in(dir.path() / "taken");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find((dir.path() / "taken" / "mail.db").string()), std::string::npos);
}

TEST_F(StoreTest, IdsAreNeverReusedAndConstraintsHold) {
  const std::int64_t a = add(sample_row(1));
  const std::int64_t b = add(sample_row(2));
  // Deletes the row with the highest id on purpose. Without AUTOINCREMENT, SQLite would give the
  // next row the highest remaining id plus one, which is b again, and anything still holding b
  // would then point at another message.
  ASSERT_TRUE(store->delete_message(b));
  EXPECT_GT(add(sample_row(3)), b);
  EXPECT_GT(b, a);

  ASSERT_TRUE(store->log_sent("t", 100, "d1"));
  // The same rule for the send log: even with the table emptied, the next row gets id 2, not 1.
  raw("DELETE FROM sent_log");
  ASSERT_TRUE(store->log_sent("t", 100, "d2"));
  auto ids =
      run_output("/usr/bin/sqlite3 '" + (dir.path() / "mail" / "mail.db").string() + "' 'SELECT id FROM sent_log'");
  EXPECT_EQ(ids, "2\n");

  raw("INSERT INTO summary (id, headline, generated_ms) VALUES (1, 'x', 1)");
  sqlite3* db = nullptr;
  sqlite3_open((dir.path() / "mail" / "mail.db").c_str(), &db);
  // The same insert with id 1 went through just before, so it is the id of 2 that the table
  // refuses. That keeps the summary to one row.
  EXPECT_NE(sqlite3_exec(db, "INSERT INTO summary (id, headline, generated_ms) VALUES (2, 'x', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(StoreTest, UpsertRefreshesOnlyFlagsAndNewUidvalidityAddsARow) {
  MessageRow row = sample_row(5);
  row.has_attachments = true;
  const std::int64_t id = add(row);
  // Gives the row a rank and a draft request, so that the second upsert has stored work it could
  // wrongly overwrite.
  ASSERT_TRUE(store->set_priority(id, 80, "urgent", "boss", "agent"));
  ASSERT_TRUE(store->request_draft(id, 500));

  MessageRow again = sample_row(5);
  again.flags = "\\Seen \\Flagged";
  again.subject = "changed";
  // The same account, folder, uidvalidity and uid, so this meets the row already there. The new
  // flags are taken, the changed subject is not, and the rank and draft state stay.
  ASSERT_TRUE(store->upsert_message(again));
  auto read = store->message(id);
  ASSERT_TRUE(read && read->has_value());
  const MessageRow& r = **read;
  EXPECT_EQ(r.flags, "\\Seen \\Flagged");
  EXPECT_EQ(r.subject, "Subject 5");
  EXPECT_TRUE(r.has_attachments);
  EXPECT_FALSE(r.invite_start.has_value());
  EXPECT_EQ(r.priority, 80);
  EXPECT_EQ(r.label, "urgent");
  EXPECT_TRUE(r.selected);
  EXPECT_EQ(r.draft_status, "working");
  EXPECT_EQ(r.draft_requested, 500);

  MessageRow renewed = sample_row(5);
  // In IMAP a new uidvalidity means the old UIDs no longer hold, so uid 5 may now be another
  // message. It gets its own row beside the old one, and the listing shows both.
  renewed.uidvalidity = 8;
  EXPECT_GT(add(renewed), id);
  EXPECT_EQ(store->recent_in_folder("INBOX", 10)->size(), 2u);

  // Never-ranked rows read absent, not empty.
  auto fresh = store->message(add(sample_row(9)));
  EXPECT_FALSE((*fresh)->label.has_value());
  EXPECT_FALSE((*fresh)->draft_status.has_value());
}

// SQLite column types don't stop these values from being stored, so the store checks them when it
// reads. A uid must fit in 32 bits without a sign: 4294967295 passes and 4294967296 fails. Text in
// a number column, a blob in a text column and text that isn't valid UTF-8 also fail.
TEST_F(StoreTest, RowsBreakingTypeRulesFailTheRead) {
  const std::int64_t id = add(sample_row(1));
  struct Case {
    const char* set;
    bool fails;
  } cases[] = {
      {"uid = 4294967296", true},  {"uid = -1", true},
      {"uid = 4294967295", false}, {"bulk = 2", false},
      {"bulk = 'x'", true},        {"subject = x'41'", true},
      {"label = x'41'", true},     {"subject = CAST(x'ff' AS TEXT)", true},
  };
  for (const Case& c : cases) {
    // Puts the tested columns back first, so that each case has a single odd value and one failure
    // can't hide behind another.
    raw("UPDATE message SET uid = 1, bulk = 0, subject = 's', label = NULL WHERE id = " + std::to_string(id));
    raw(std::string("UPDATE message SET ") + c.set + " WHERE id = " + std::to_string(id));
    auto read = store->message(id);
    EXPECT_EQ(!read, c.fails) << c.set;
    auto listed = store->recent_in_folder("INBOX", 10);
    // One bad row fails the whole listing; it isn't skipped.
    EXPECT_EQ(!listed, c.fails) << c.set;
  }
  raw("UPDATE message SET uid = 1, bulk = 2, subject = 's' WHERE id = " + std::to_string(id));
  // Any number is accepted as a flag here, and 2 reads as true.
  EXPECT_TRUE((*store->message(id))->bulk);
}

TEST_F(StoreTest, ListingsFilterAndOrder) {
  // Added out of date order and across two accounts: the inbox listing must sort by date, newest
  // first (300, 200, 100), take in both accounts and leave out the "Sent" row.
  const std::int64_t older = add(sample_row(1, 100));
  const std::int64_t newer = add(sample_row(2, 300, "acc2"));
  const std::int64_t middle = add(sample_row(3, 200));
  add(sample_row(4, 400, "acc1", "Sent"));

  auto inbox = store->recent_in_folder("INBOX", 10);
  ASSERT_EQ(inbox->size(), 3u);
  EXPECT_EQ((*inbox)[0].id, newer);
  EXPECT_EQ((*inbox)[2].id, older);

  ASSERT_TRUE(store->set_priority(middle, 10, "fyi", "r", "agent"));
  // A rank given by "rules" doesn't take a message off the unsorted list; one given by "agent"
  // does.
  ASSERT_TRUE(store->set_priority(older, 10, "fyi", "r", "rules"));
  auto unsorted = store->unsorted_since("INBOX", 100, 10);
  ASSERT_EQ(unsorted->size(), 2u);  // the agent's rank is left out, date == since is in
  EXPECT_EQ((*unsorted)[1].id, older);
  EXPECT_EQ(store->unprioritized(10)->size(), 2u);
  // An id without a row is a successful call that answers false, not an error.
  EXPECT_FALSE(*store->set_priority(99999, 1, "x", "y", "z"));

  ASSERT_TRUE(*store->set_selected(middle, true));
  EXPECT_EQ(store->selected_messages()->size(), 1u);
  EXPECT_FALSE(*store->set_selected(99999, true));
}

TEST_F(StoreTest, ThreadMessagesSkipEmptyClauses) {
  MessageRow parent = sample_row(1, 100);
  parent.message_id = "p@x";
  MessageRow reply = sample_row(2, 200);
  reply.message_id = "r@x";
  reply.in_reply_to = "own@x";
  // This row has an empty message_id, so a lookup that compared empty arguments would wrongly find
  // it.
  MessageRow blank = sample_row(3, 300);
  blank.message_id = "";
  add(parent);
  add(reply);
  add(blank);
  // The first argument finds a message by its message_id, the second finds replies through
  // in_reply_to. An empty argument drops its clause, so two empty ones match nothing; both filled
  // in give the parent and the reply.
  EXPECT_EQ(store->thread_messages("", "", 8)->size(), 0u);
  EXPECT_EQ(store->thread_messages("p@x", "", 8)->size(), 1u);
  EXPECT_EQ(store->thread_messages("", "own@x", 8)->size(), 1u);
  EXPECT_EQ(store->thread_messages("p@x", "own@x", 8)->size(), 2u);
  // A direct lookup, unlike the thread query, does match an empty id.
  EXPECT_EQ((*store->message_by_message_id(""))->uid, 3u);
  EXPECT_FALSE(store->message_by_message_id("none")->has_value());
}

TEST_F(StoreTest, FolderSyncStatements) {
  EXPECT_FALSE(store->folder_state("acc1", "INBOX")->has_value());
  ASSERT_TRUE(store->save_folder_state("acc1", "INBOX", {7, 99, 12}));
  // The second save replaces the whole state: the missing modseq clears the stored 99 and does not
  // leave it standing.
  ASSERT_TRUE(store->save_folder_state("acc1", "INBOX", {8, std::nullopt, 3}));
  auto state = store->folder_state("acc1", "INBOX");
  ASSERT_TRUE(state && state->has_value());
  EXPECT_EQ((*state)->uidvalidity, 8u);
  EXPECT_FALSE((*state)->highest_modseq.has_value());
  EXPECT_EQ((*state)->last_uid, 3u);

  add(sample_row(3));
  add(sample_row(1));
  add(sample_row(2, 1, "acc2"));
  // The UIDs come back in ascending order although 3 was added first, and uid 2 is left out
  // because it belongs to "acc2".
  EXPECT_EQ(*store->folder_uids("acc1", "INBOX"), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(store->folder_flags("acc1", "INBOX")->at(3), "\\Seen");
  EXPECT_EQ(*store->set_flags("acc1", "INBOX", 3, "\\Flagged"), 1);
  EXPECT_EQ(*store->set_flags("acc1", "INBOX", 42, "\\Flagged"), 0);
  EXPECT_EQ(*store->delete_uids("acc1", "INBOX", {}), 0);
  // The counts are of rows really changed or removed, so 77, which has no row, adds nothing.
  EXPECT_EQ(*store->delete_uids("acc1", "INBOX", {1, 77}), 1);
  // Uid 3 is the one message left to drop. The folder's saved state goes too, while the row of
  // "acc2" in a folder of the same name stays.
  EXPECT_EQ(*store->drop_folder("acc1", "INBOX"), 1);
  EXPECT_FALSE(store->folder_state("acc1", "INBOX")->has_value());
  EXPECT_EQ(*store->drop_folder("acc1", "INBOX"), 0);
  EXPECT_EQ(store->recent_in_folder("INBOX", 10)->size(), 1u);
}

// A sync writes a batch at once; a row that fails keeps the ones before it.
TEST_F(StoreTest, BatchWriteKeepsTheRowsBeforeAFailure) {
  // Makes the third row of the batch fail inside SQLite. Rows 1 and 2 must be kept and row 4 must
  // not be written.
  raw("CREATE TRIGGER no_three BEFORE INSERT ON message WHEN NEW.uid = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto written = store->upsert_messages({sample_row(1), sample_row(2), sample_row(3), sample_row(4)});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "refused");
  EXPECT_EQ(*store->folder_uids("acc1", "INBOX"), (std::vector<std::uint32_t>{1, 2}));
  // No transaction was left open.
  ASSERT_TRUE(store->upsert_messages({sample_row(5), sample_row(1)}));
  EXPECT_EQ(*store->folder_uids("acc1", "INBOX"), (std::vector<std::uint32_t>{1, 2, 5}));

  // Flags likewise; a UID without a row is not counted.
  EXPECT_EQ(*store->set_flags_of("acc1", "INBOX", 7, {{1, "\\Flagged"}, {9, "\\Flagged"}, {2, ""}}), 2u);
  raw("CREATE TRIGGER no_five BEFORE UPDATE ON message WHEN NEW.uid = 5 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Uid 1 is written, 5 is refused, and 2 after it is not reached, so it keeps the empty flags set
  // above.
  EXPECT_FALSE(store->set_flags_of("acc1", "INBOX", 7, {{1, "\\Seen"}, {5, "\\Seen"}, {2, "\\Seen"}}));
  auto flags = *store->folder_flags("acc1", "INBOX");
  EXPECT_EQ(flags[1], "\\Seen");
  EXPECT_EQ(flags[2], "");
  EXPECT_EQ(flags[5], "\\Seen");
}

TEST_F(StoreTest, CheckpointWaitsForNoReaderAndLeavesEveryRowInTheFile) {
  const auto path = dir.path() / "mail" / "mail.db";
  ASSERT_TRUE(store->upsert_messages({sample_row(1), sample_row(2)}));
  // A reader in the middle of its read: the checkpoint takes what it can
  // without waiting for it.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no snapshot; the SELECT does, and the open transaction then holds it until
  // COMMIT. Row 3, written after that, can't be moved into the main file while this reader still
  // needs the older pages.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM message", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(store->upsert_message(sample_row(3)));
  EXPECT_TRUE(store->checkpoint());
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  // With the reader gone, this checkpoint can finish what the first one had to leave in the log.
  ASSERT_TRUE(store->checkpoint());
  EXPECT_EQ(*store->folder_uids("acc1", "INBOX"), (std::vector<std::uint32_t>{1, 2, 3}));
  // The file without its log holds them all.
  const auto copy = dir.path() / "copy.db";
  // Copies the main file and not its log, so rows found only in the log would be missing from the
  // count. The store is still open, so closing it can't have done the checkpoint's work.
  std::filesystem::copy_file(path, copy);
  sqlite3* alone = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &alone), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(alone, "SELECT count(*) FROM message", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  sqlite3_close(alone);
}

TEST_F(StoreTest, RemovalTouchesOnlyItsRows) {
  const std::int64_t a = add(sample_row(1));
  const std::int64_t b = add(sample_row(2));
  const std::int64_t other = add(sample_row(3, 1, "acc2"));
  ASSERT_TRUE(store->hand_messages({a, b, other}, 10));
  ASSERT_TRUE(store->mark_read_in_chat("t", a));
  ASSERT_TRUE(store->mark_read_in_chat("t", other));
  ASSERT_TRUE(store->delete_message(a));
  EXPECT_FALSE(*store->is_handed(a));
  EXPECT_TRUE(*store->is_handed(b));
  EXPECT_FALSE(*store->read_in_chat("t", a));

  ASSERT_TRUE(store->save_summary("h", 5));
  ASSERT_TRUE(store->save_folder_state("acc2", "INBOX", {1, {}, 1}));
  // Forgetting "acc2" also removes the summary and the handed row of b, though b belongs to
  // "acc1".
  EXPECT_EQ(*store->forget_account("acc2"), 1);
  EXPECT_FALSE(store->summary()->has_value());
  EXPECT_FALSE(*store->is_handed(b));
  EXPECT_TRUE(*store->read_in_chat("t", other));  // chat_seen of the account stays
  EXPECT_EQ(*store->forget_account("nobody"), 0);
}

// Two stores on one file, each racing the same claim from its own thread:
// exactly one wins. And in two processes, the same.
TEST_F(StoreTest, RacingClaimsHaveOneWinner) {
  const std::int64_t id = add(sample_row(1));
  // Both racers start from a draft that may be claimed. The winner changes its state, so the later
  // claim finds nothing to take.
  raw("UPDATE message SET draft_status = 'drafted'");
  auto second = MailStore::open_in(dir.path() / "mail");
  ASSERT_TRUE(second);
  bool won1 = false, won2 = false;
  // An error counts as a loss. The check needs exactly one win, so it fails when both claims win
  // and also when neither does. won2 is read only after the join.
  std::thread t([&] { won2 = second->claim_draft_for_send(id, 5000).value_or(false); });
  won1 = store->claim_draft_for_send(id, 5000).value_or(false);
  t.join();
  EXPECT_NE(won1, won2);

  // Makes the draft claimable again for the race between processes.
  raw("UPDATE message SET draft_status = 'drafted'");
  const int winners = count_yes_in_children(6, [&](int) {
    auto mine = MailStore::open_in(dir.path() / "mail");
    if (!mine) return 2;
    auto won = mine->claim_draft_for_send(id, 9000);
    return !won ? 2 : (*won ? 0 : 1);
  });
  EXPECT_EQ(winners, 1);
}

TEST_F(StoreTest, AWriteLockHeldElsewhereFailsAfterTheBusyTimeout) {
  const std::int64_t id = add(sample_row(1));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "mail" / "mail.db").c_str(), &db), SQLITE_OK);
  // Takes the write lock at once, without changing anything.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock is released on this same thread further down, so it can't go away during the call:
  // the store waits out its busy timeout and then fails.
  auto blocked = store->set_selected(id, true);
  // Releases the lock before the checks, since a failed ASSERT returns at once and would leave the
  // connection open.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "database is locked");
  // Reads go on under the write-ahead log, and the store is usable after.
  EXPECT_TRUE(*store->set_selected(id, true));
}

}  // namespace
}  // namespace zqv::mail::test
