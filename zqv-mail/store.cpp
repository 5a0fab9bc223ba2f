/*
 * Keeps a local cache of mail in one SQLite file: message rows, how far each folder has been read,
 * and marks put on messages. open_at opens the file and set_up brings its schema up to date before
 * a MailStore exists, so the methods can rely on the current tables. They reach the shared
 * connection through locked or, where several statements belong together, transaction. Reads of
 * whole rows pass through select_messages and read_message_row, which have to agree on column
 * order.
 */
#include "zqv-mail/store.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/detail/store_state.hpp"

namespace zqv::mail {

using detail::locked;
using detail::transaction;
using sql::Param;

std::int64_t now_seconds() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms / 1000;
}

namespace {

// IF NOT EXISTS leaves a table already there as it is, so a column added to this text would not
// reach older files and needs a migration. AUTOINCREMENT keeps the id of a deleted message from
// being given out again, which matters because handed and chat_seen refer to messages by id. The
// UNIQUE key is what kInsertMessage's ON CONFLICT relies on.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS message (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  account TEXT NOT NULL,\n"
    "  folder TEXT NOT NULL,\n"
    "  uidvalidity INTEGER NOT NULL,\n"
    "  uid INTEGER NOT NULL,\n"
    "  flags TEXT NOT NULL DEFAULT '',\n"
    "  message_id TEXT NOT NULL DEFAULT '',\n"
    "  in_reply_to TEXT NOT NULL DEFAULT '',\n"
    "  date INTEGER NOT NULL DEFAULT 0,\n"
    "  from_addr TEXT NOT NULL DEFAULT '',\n"
    "  from_name TEXT NOT NULL DEFAULT '',\n"
    "  to_addrs TEXT NOT NULL DEFAULT '',\n"
    "  subject TEXT NOT NULL DEFAULT '',\n"
    "  snippet TEXT NOT NULL DEFAULT '',\n"
    "  has_attachments INTEGER NOT NULL DEFAULT 0,\n"
    "  has_calendar INTEGER NOT NULL DEFAULT 0,\n"
    "  invite_start INTEGER,\n"
    "  invite_all_day INTEGER NOT NULL DEFAULT 0,\n"
    "  bulk INTEGER NOT NULL DEFAULT 0,\n"
    "  auto INTEGER NOT NULL DEFAULT 0,\n"
    "  important INTEGER NOT NULL DEFAULT 0,\n"
    "  priority INTEGER,\n"
    "  label TEXT,\n"
    "  reason TEXT,\n"
    "  prioritized_by TEXT,\n"
    "  selected INTEGER NOT NULL DEFAULT 0,\n"
    "  draft_status TEXT,\n"
    "  draft_requested INTEGER,\n"
    "  UNIQUE (account, folder, uidvalidity, uid)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS message_date ON message (account, folder, date DESC)",
    "CREATE TABLE IF NOT EXISTS folder_state (\n"
    "  account TEXT NOT NULL,\n"
    "  folder TEXT NOT NULL,\n"
    "  uidvalidity INTEGER NOT NULL,\n"
    "  highest_modseq INTEGER,\n"
    "  last_uid INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (account, folder)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS message_message_id ON message (message_id)",
    "CREATE TABLE IF NOT EXISTS summary (id INTEGER PRIMARY KEY CHECK (id = 1), headline TEXT NOT NULL, "
    "generated_ms INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS errands (kind TEXT PRIMARY KEY, started INTEGER NOT NULL, code TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handed (message_id INTEGER PRIMARY KEY, at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS chat_access (thread TEXT PRIMARY KEY, at INTEGER NOT NULL, draft INTEGER NOT NULL "
    "DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS chat_seen (thread TEXT NOT NULL, message_id INTEGER NOT NULL, PRIMARY KEY "
    "(thread, message_id))",
    "CREATE TABLE IF NOT EXISTS setting (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS action_grant (\n"
    "  thread TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  until INTEGER NOT NULL,\n"
    "  PRIMARY KEY (thread, key)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sent_log (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  thread TEXT NOT NULL,\n"
    "  at INTEGER NOT NULL,\n"
    "  digest TEXT NOT NULL\n"
    ")",
};

// Version 0 is every file made before the version was kept in PRAGMA
// user_version: it holds some or all of the tables, and the column added
// last may or may not be there.
Result<void> complete_tables_and_add_draft_text(sqlite3* db) {
  for (const char* statement : kSchema) ZQV_CHECK(sql::execute(db, statement));
  // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a name already there, so the column is
  // looked for first.
  ZQV_TRY(auto has_column,
          sql::query_one<int>(db, "SELECT 1 FROM pragma_table_info('message') WHERE name = 'draft_text'", {},
                              [](const sql::Stmt&) -> Result<int> { return 1; }));
  if (!has_column) ZQV_CHECK(sql::execute(db, "ALTER TABLE message ADD COLUMN draft_text TEXT"));
  return ok();
}

// Version 1 to 2: `send_unsettled`, 1 while a send's message may have gone
// out and its outcome is not yet written.
Result<void> add_send_unsettled(sqlite3* db) {
  // Rows already in the table need a value, so a NOT NULL column can be added only with a default;
  // they get 0.
  ZQV_CHECK(sql::execute(db, "ALTER TABLE message ADD COLUMN send_unsettled INTEGER NOT NULL DEFAULT 0"));
  return ok();
}

// The schema's steps in order: step i brings a file of version i to i + 1.
// A change to the schema is a new step at the end, never an edit of one.
using Migration = Result<void> (*)(sqlite3*);
// The index is the version a step starts from: a file of version 1 skips the first entry and runs
// kMigrations[1]. The array's length is the current version, so adding a step raises it.
constexpr Migration kMigrations[] = {
    complete_tables_and_add_draft_text,
    add_send_unsettled,
};
constexpr std::int64_t kSchemaVersion = std::ssize(kMigrations);

// A version below 0 was never written by the app: such a file is taken as
// one of version 0.
Result<std::int64_t> schema_version(sqlite3* db) {
  // SQLite gives a new file the user_version 0, so an empty file takes the same path as an old
  // one.
  ZQV_TRY(auto version,
          sql::query_one<std::int64_t>(db, "PRAGMA user_version", {}, [](const sql::Stmt& s) { return s.i64(0); }));
  return std::max<std::int64_t>(version.value_or(0), 0);
}

// A file that a newer app has changed may hold what this one would spoil.
Result<void> refuse_newer(std::int64_t version, std::string_view name) {
  if (version <= kSchemaVersion) return ok();
  return fail(
      fmt::format("the mail cache was written by a newer version of the app (schema {}, this one knows up "
                  "to {}): {}",
                  version, kSchemaVersion, name));
}

// Brings an older file up to this version inside one BEGIN IMMEDIATE: of
// several processes opening it at once, one changes it and the others wait
// (the busy timeout) and then find it done. A current file is only read.
Result<void> make_schema(sqlite3* db, std::string_view name) {
  ZQV_TRY(const std::int64_t seen, schema_version(db));
  ZQV_CHECK(refuse_newer(seen, name));
  if (seen == kSchemaVersion) return ok();
  ZQV_CHECK(sql::execute(db, "BEGIN IMMEDIATE"));
  auto made = [&]() -> Result<void> {
    // Read again now that the write lock is held. If two processes both saw version 1, the second
    // gets here after the first has committed, finds 2, runs no step and commits an empty
    // transaction.
    ZQV_TRY(const std::int64_t version, schema_version(db));
    ZQV_CHECK(refuse_newer(version, name));
    if (version < kSchemaVersion) {
      for (std::int64_t step = version; step < kSchemaVersion; ++step) ZQV_CHECK(kMigrations[step](db));
      ZQV_CHECK(sql::execute(db, fmt::format("PRAGMA user_version = {}", kSchemaVersion)));
    }
    ZQV_CHECK(sql::execute(db, "COMMIT"));
    return ok();
  }();
  // SQLite ends the transaction by itself on some errors, such as a full disk. Autocommit is then
  // on again and a ROLLBACK would have nothing to undo.
  if (!made && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return made;
}

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// An older file in another journal mode needs the whole file to itself to
// switch; SQLite answers "locked" at once, without waiting, while other
// processes have it open, so the switch is tried again for as long as the
// busy timeout would wait.
Result<void> use_wal(sqlite3* db) {
  const auto until = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    ZQV_TRY(sql::Stmt wal, sql::Stmt::prepare(db, "PRAGMA journal_mode = WAL"));
    auto switched = wal.step();  // its answer row is not read
    if (switched) return ok();
    // set_up has turned extended codes on, so the low byte is taken to get the primary code:
    // SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5, SQLITE_BUSY. Any other error ends the loop
    // at once.
    if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until)
      return fail(std::move(switched).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<void> set_up(sqlite3* db, std::string_view name) {
  // The order counts. Extended codes and the timeout come before the first statement that can meet
  // a lock. WAL is switched on before make_schema because the journal mode cannot change to WAL
  // inside a transaction.
  if (sqlite3_extended_result_codes(db, 1) != SQLITE_OK) return fail(sql::db_error(db));
  if (sqlite3_busy_timeout(db, int(kBusyTimeout.count())) != SQLITE_OK) return fail(sql::db_error(db));
  ZQV_CHECK(use_wal(db));
  // Unlike WAL mode, this setting is not kept in the file, so it is made on each open.
  ZQV_CHECK(sql::execute(db, "PRAGMA synchronous = NORMAL"));
  return make_schema(db, name);
}

// The tail is joined straight to the column list, so it has to begin with a space, as in " FROM
// message WHERE id = ?".
std::string select_messages(std::string_view tail) { return fmt::format("SELECT {}{}", MESSAGE_COLUMNS, tail); }

Result<std::vector<MessageRow>> read_rows(sqlite3* db, std::string_view text, std::initializer_list<Param> params) {
  std::vector<MessageRow> rows;
  ZQV_CHECK(sql::query_each(db, select_messages(text), params, [&](const sql::Stmt& stmt) -> Result<void> {
    ZQV_TRY(MessageRow row, detail::read_message_row(stmt));
    rows.push_back(std::move(row));
    return ok();
  }));
  return rows;
}

Result<std::optional<MessageRow>> read_first(sqlite3* db, std::string_view tail, std::initializer_list<Param> params) {
  return sql::query_one<MessageRow>(db, select_messages(tail), params, detail::read_message_row);
}

}  // namespace

Result<MailStore> MailStore::open_at(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto state = std::make_unique<State>();
  const std::string name = path.string();
  // NOMUTEX turns off SQLite's own lock on the connection, so two threads must not use it at once;
  // the methods below go through locked or transaction.
  const int rc = sqlite3_open_v2(name.c_str(), &state->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a connection even when opening fails; the message is read from it,
  // and it still has to be closed.
  if (rc != SQLITE_OK) return fail(fmt::format("{}: {}", sql::db_error(state->db).message(), name));
  // The State's destructor closes the connection when set-up fails.
  ZQV_CHECK(set_up(state->db, name));
  return MailStore(std::move(state));
}

Result<MailStore> MailStore::open_in(const std::filesystem::path& mail_dir) { return open_at(mail_dir / "mail.db"); }

MailStore::MailStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because destroying a State needs its full
// definition. A store that has been moved from holds no State, and its methods must not be called,
// since they dereference it.
MailStore::MailStore(MailStore&&) noexcept = default;
MailStore& MailStore::operator=(MailStore&&) noexcept = default;
MailStore::~MailStore() = default;

// The numbers are positions in MESSAGE_COLUMNS, so a change to that list has to be made here as
// well. uid comes before uidvalidity, the reverse of the insert's order. One column of the wrong
// type or range fails the whole row; the opt_ reads accept NULL.
Result<MessageRow> detail::read_message_row(const sql::Stmt& s) {
  MessageRow r;
  ZQV_TRY(r.id, s.i64(0));
  ZQV_TRY(r.account, s.text(1));
  ZQV_TRY(r.folder, s.text(2));
  ZQV_TRY(r.uid, s.u32(3));
  ZQV_TRY(r.uidvalidity, s.u32(4));
  ZQV_TRY(r.flags, s.text(5));
  ZQV_TRY(r.message_id, s.text(6));
  ZQV_TRY(r.in_reply_to, s.text(7));
  ZQV_TRY(r.date, s.i64(8));
  ZQV_TRY(r.from_addr, s.text(9));
  ZQV_TRY(r.from_name, s.text(10));
  ZQV_TRY(r.to_addrs, s.text(11));
  ZQV_TRY(r.subject, s.text(12));
  ZQV_TRY(r.snippet, s.text(13));
  ZQV_TRY(r.has_attachments, s.yes_no(14));
  ZQV_TRY(r.has_calendar, s.yes_no(15));
  ZQV_TRY(r.invite_start, s.opt_i64(16));
  ZQV_TRY(r.invite_all_day, s.yes_no(17));
  ZQV_TRY(r.bulk, s.yes_no(18));
  ZQV_TRY(r.auto_, s.yes_no(19));
  ZQV_TRY(r.important, s.yes_no(20));
  ZQV_TRY(r.priority, s.opt_i64(21));
  ZQV_TRY(r.label, s.opt_text(22));
  ZQV_TRY(r.reason, s.opt_text(23));
  ZQV_TRY(r.prioritized_by, s.opt_text(24));
  ZQV_TRY(r.selected, s.yes_no(25));
  ZQV_TRY(r.draft_status, s.opt_text(26));
  ZQV_TRY(r.draft_requested, s.opt_i64(27));
  return r;
}

namespace {

// A new row, or the flags of a row already there.
constexpr std::string_view kInsertMessage =
    "INSERT INTO message (account, folder, uidvalidity, uid, flags, message_id, in_reply_to, date, from_addr, "
    "from_name, to_addrs, subject, snippet, has_attachments, has_calendar, invite_start, invite_all_day, bulk, "
    "auto, important)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)\n"
    "             ON CONFLICT(account, folder, uidvalidity, uid) DO UPDATE SET flags = excluded.flags";

// One row through the prepared kInsertMessage, which is left ready for the next.
Result<void> insert_message(sql::Stmt& insert, const MessageRow& r) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. Doing this first
  // also clears up after a row that failed.
  insert.reset();
  // The values follow ?1 to ?20, with uidvalidity ahead of uid. If the key is already stored,
  // flags alone is replaced: the row keeps its id, subject, priority and selection, so storing a
  // message again does not undo what was set on it.
  ZQV_CHECK(insert.bind({r.account,
                         r.folder,
                         std::int64_t{r.uidvalidity},
                         std::int64_t{r.uid},
                         r.flags,
                         r.message_id,
                         r.in_reply_to,
                         r.date,
                         r.from_addr,
                         r.from_name,
                         r.to_addrs,
                         r.subject,
                         r.snippet,
                         sql::yes_no(r.has_attachments),
                         sql::yes_no(r.has_calendar),
                         sql::opt(r.invite_start),
                         sql::yes_no(r.invite_all_day),
                         sql::yes_no(r.bulk),
                         sql::yes_no(r.auto_),
                         sql::yes_no(r.important)}));
  return insert.run();
}

}  // namespace

Result<void> MailStore::upsert_message(const MessageRow& r) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    ZQV_TRY(sql::Stmt insert, sql::Stmt::prepare(db, kInsertMessage));
    return insert_message(insert, r);
  });
}

Result<void> MailStore::upsert_messages(const std::vector<MessageRow>& rows) {
  // One commit for the lot; a row that fails still leaves those before it.
  // The statement is prepared once: preparing it for each row was most of
  // the write's time.
  std::optional<Error> failed;
  auto written = transaction(*state_, [&](sqlite3* db) -> Result<void> {
    if (rows.empty()) return ok();
    ZQV_TRY(sql::Stmt insert, sql::Stmt::prepare(db, kInsertMessage));
    for (const MessageRow& r : rows) {
      if (auto one = insert_message(insert, r); !one) {
        // The error is set aside and the lambda still returns ok, so the work done is committed.
        // With three rows and a bad second one, the first is stored, the third is not tried, and
        // the caller gets the second's error.
        failed = std::move(one).error();
        break;
      }
    }
    return ok();
  });
  if (!written) return written;
  if (failed) return fail(std::move(*failed));
  return ok();
}

Result<std::optional<MessageRow>> MailStore::message(std::int64_t id) {
  return locked(*state_, [&](sqlite3* db) { return read_first(db, " FROM message WHERE id = ?", {id}); });
}

Result<std::optional<MessageRow>> MailStore::message_by_message_id(std::string_view message_id) {
  // The column is not unique, since one message can lie in several folders; without an ORDER BY,
  // which copy comes back is up to SQLite.
  return locked(
      *state_, [&](sqlite3* db) { return read_first(db, " FROM message WHERE message_id = ? LIMIT 1", {message_id}); });
}

Result<std::vector<MessageRow>> MailStore::thread_messages(std::string_view parent_id, std::string_view own_id,
                                                           std::int64_t limit) {
  return locked(*state_, [&](sqlite3* db) {
    // Finds the parent by its message_id and the direct answers to this message by in_reply_to;
    // other answers to the same parent are not looked for. The tests against '' matter because
    // that is the columns' default, and an empty argument would otherwise match unrelated rows.
    return read_rows(db,
                     " FROM message WHERE (message_id = ?1 AND ?1 != '') OR (message_id = ?2 AND ?2 != '') OR "
                     "(in_reply_to = ?3 AND ?3 != '') ORDER BY date DESC LIMIT ?4",
                     {parent_id, parent_id, own_id, limit});
  });
}

Result<std::vector<MessageRow>> MailStore::recent_in_folder(std::string_view folder, std::int64_t limit) {
  return locked(*state_, [&](sqlite3* db) {
    // Looks at the folder name across accounts. Newest come first, so the limit cuts the oldest;
    // SQLite takes a negative limit as none.
    return read_rows(db, " FROM message WHERE folder = ? ORDER BY date DESC LIMIT ?", {folder, limit});
  });
}

Result<std::vector<MessageRow>> MailStore::unsorted_since(std::string_view folder, std::int64_t since,
                                                          std::int64_t limit) {
  return locked(*state_, [&](sqlite3* db) {
    // A row sorted by 'rules' still counts as unsorted, so it can come back until set_priority
    // writes another name in prioritized_by. A message dated exactly at since is included.
    return read_rows(db,
                     " FROM message WHERE folder = ? AND date >= ? AND (prioritized_by IS NULL OR prioritized_by = "
                     "'rules') ORDER BY date DESC LIMIT ?",
                     {folder, since, limit});
  });
}

Result<std::vector<MessageRow>> MailStore::unprioritized(std::int64_t limit) {
  return locked(*state_, [&](sqlite3* db) {
    // Tests priority and not prioritized_by, so a row given a priority by 'rules' is left out here
    // though unsorted_since can return it.
    return read_rows(db, " FROM message WHERE priority IS NULL ORDER BY date DESC LIMIT ?", {limit});
  });
}

Result<std::vector<MessageRow>> MailStore::selected_messages() {
  return locked(*state_,
                [&](sqlite3* db) { return read_rows(db, " FROM message WHERE selected = 1 ORDER BY date DESC", {}); });
}

Result<std::optional<FolderState>> MailStore::folder_state(std::string_view account, std::string_view folder) {
  return locked(*state_, [&](sqlite3* db) {
    // No row gives an empty optional: nothing is saved for the folder. That differs from a saved
    // state whose highest_modseq is NULL.
    return sql::query_one<FolderState>(
        db, "SELECT uidvalidity, highest_modseq, last_uid FROM folder_state WHERE account = ? AND folder = ?",
        {account, folder}, [](const sql::Stmt& s) -> Result<FolderState> {
          FolderState f;
          ZQV_TRY(f.uidvalidity, s.u32(0));
          ZQV_TRY(f.highest_modseq, s.opt_i64(1));
          ZQV_TRY(f.last_uid, s.u32(2));
          return f;
        });
  });
}

Result<void> MailStore::save_folder_state(std::string_view account, std::string_view folder, const FolderState& state) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    // The primary key allows one row per account and folder, so a second save replaces the first.
    // Numbered parameters let the five values serve both the insert and the update.
    ZQV_CHECK(sql::execute(db,
                           "INSERT INTO folder_state (account, folder, uidvalidity, highest_modseq, last_uid) VALUES "
                           "(?1, ?2, ?3, ?4, ?5)\n"
                           "             ON CONFLICT(account, folder) DO UPDATE SET uidvalidity = ?3, "
                           "highest_modseq = ?4, last_uid = ?5",
                           {account, folder, std::int64_t{state.uidvalidity}, sql::opt(state.highest_modseq),
                            std::int64_t{state.last_uid}}));
    return ok();
  });
}

Result<std::int64_t> MailStore::drop_folder(std::string_view account, std::string_view folder) {
  // Both deletes are in one transaction, so a saved last_uid does not outlive the folder's
  // messages. The result is the number of messages removed; the folder_state row is not counted.
  return transaction(*state_, [&](sqlite3* db) -> Result<std::int64_t> {
    ZQV_CHECK(sql::execute(db, "DELETE FROM folder_state WHERE account = ? AND folder = ?", {account, folder}));
    return sql::execute(db, "DELETE FROM message WHERE account = ? AND folder = ?", {account, folder});
  });
}

Result<void> MailStore::checkpoint() {
  return locked(*state_, [](sqlite3* db) -> Result<void> {
    // PASSIVE copies what it can from the WAL without waiting for readers or writers, so success
    // does not mean that the WAL is empty.
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
      return fail(sql::db_error(db));
    return ok();
  });
}

Result<std::vector<std::uint32_t>> MailStore::folder_uids(std::string_view account, std::string_view folder) {
  return locked(*state_, [&](sqlite3* db) -> Result<std::vector<std::uint32_t>> {
    std::vector<std::uint32_t> uids;
    ZQV_CHECK(sql::query_each(db, "SELECT uid FROM message WHERE account = ? AND folder = ? ORDER BY uid",
                              {account, folder}, [&](const sql::Stmt& s) -> Result<void> {
                                ZQV_TRY(std::uint32_t uid, s.u32(0));
                                uids.push_back(uid);
                                return ok();
                              }));
    return uids;
  });
}

Result<std::map<std::uint32_t, std::string>> MailStore::folder_flags(std::string_view account,
                                                                     std::string_view folder) {
  return locked(*state_, [&](sqlite3* db) -> Result<std::map<std::uint32_t, std::string>> {
    std::map<std::uint32_t, std::string> flags;
    ZQV_CHECK(sql::query_each(db, "SELECT uid, flags FROM message WHERE account = ? AND folder = ?", {account, folder},
                              [&](const sql::Stmt& s) -> Result<void> {
                                ZQV_TRY(std::uint32_t uid, s.u32(0));
                                ZQV_TRY(flags[uid], s.text(1));
                                return ok();
                              }));
    return flags;
  });
}

Result<std::int64_t> MailStore::set_flags(std::string_view account, std::string_view folder, std::uint32_t uid,
                                          std::string_view flags) {
  return locked(*state_, [&](sqlite3* db) {
    // SQLite counts the rows matched, even where the flags were already the same, so 0 means that
    // no such uid is stored for the folder. Unlike set_flags_of, this does not ask for
    // uidvalidity.
    return sql::execute(db, "UPDATE message SET flags = ? WHERE account = ? AND folder = ? AND uid = ?",
                        {flags, account, folder, std::int64_t{uid}});
  });
}

Result<std::uint64_t> MailStore::set_flags_of(std::string_view account, std::string_view folder,
                                              std::uint32_t uidvalidity,
                                              const std::vector<std::pair<std::uint32_t, std::string>>& flags) {
  // One commit for the lot; an update that fails still leaves those before it.
  std::optional<Error> failed;
  auto changed = transaction(*state_, [&](sqlite3* db) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    if (flags.empty()) return count;
    // The whole key, so each update is one index look-up; prepared once.
    ZQV_TRY(sql::Stmt update,
            sql::Stmt::prepare(db,
                               "UPDATE message SET flags = ? WHERE account = ? AND folder = ? AND uidvalidity = ? "
                               "AND uid = ?"));
    for (const auto& [uid, text] : flags) {
      update.reset();
      auto one = update.bind({text, account, folder, std::int64_t{uidvalidity}, std::int64_t{uid}});
      // A failed bind skips the run, and either error ends the loop below.
      if (one) one = update.run();
      if (!one) {
        failed = std::move(one).error();
        break;
      }
      // The whole key matches one row at most, so this counts messages. A uid that is not stored
      // changes nothing, is no error and is not counted.
      if (update.changes() > 0) ++count;
    }
    return count;
  });
  if (!changed) return changed;
  if (failed) return fail(std::move(*failed));
  return changed;
}

Result<std::int64_t> MailStore::delete_uids(std::string_view account, std::string_view folder,
                                            const std::vector<std::uint32_t>& uids) {
  return locked(*state_, [&](sqlite3* db) -> Result<std::int64_t> {
    std::int64_t total = 0;
    if (uids.empty()) return total;
    ZQV_TRY(sql::Stmt stmt, sql::Stmt::prepare(db, "DELETE FROM message WHERE account = ? AND folder = ? AND uid = ?"));
    // A uid that is not there adds 0: with one row each for 5 and 9, the list 5, 5, 9 gives 2. On
    // an error the count so far is not returned.
    for (std::uint32_t uid : uids) {
      stmt.reset();
      ZQV_CHECK(stmt.bind({account, folder, std::int64_t{uid}}));
      ZQV_CHECK(stmt.run());
      total += stmt.changes();
    }
    return total;
  });
}

Result<bool> MailStore::set_priority(std::int64_t id, std::int64_t priority, std::string_view label,
                                     std::string_view reason, std::string_view prioritized_by) {
  return locked(*state_, [&](sqlite3* db) -> Result<bool> {
    // Replaces any earlier priority with its label and reason. False means that no row has this
    // id, not that the values were the same.
    ZQV_TRY(std::int64_t n,
            sql::execute(db, "UPDATE message SET priority = ?, label = ?, reason = ?, prioritized_by = ? WHERE id = ?",
                         {priority, label, reason, prioritized_by, id}));
    return n > 0;
  });
}

Result<bool> MailStore::set_selected(std::int64_t id, bool selected) {
  return locked(*state_, [&](sqlite3* db) -> Result<bool> {
    ZQV_TRY(std::int64_t n,
            sql::execute(db, "UPDATE message SET selected = ? WHERE id = ?", {sql::yes_no(selected), id}));
    return n > 0;
  });
}

Result<void> MailStore::delete_message(std::int64_t id) {
  return transaction(*state_, [&](sqlite3* db) -> Result<void> {
    ZQV_CHECK(sql::execute(db, "DELETE FROM message WHERE id = ?", {id}));
    // The tables are not linked by a foreign key, so the rows that name this id in handed and
    // chat_seen are removed explicitly, in the same transaction. An id that is not there is no
    // error.
    ZQV_CHECK(sql::execute(db, "DELETE FROM handed WHERE message_id = ?", {id}));
    ZQV_CHECK(sql::execute(db, "DELETE FROM chat_seen WHERE message_id = ?", {id}));
    return ok();
  });
}

// The account "work" gives the key "account_state:work" in the setting table, which forget_account
// deletes.
std::string account_state_setting(std::string_view account) { return "account_state:" + std::string(account); }

Result<std::int64_t> MailStore::forget_account(std::string_view account) {
  const std::string state_key = account_state_setting(account);
  return transaction(*state_, [&](sqlite3* db) -> Result<std::int64_t> {
    ZQV_CHECK(sql::execute(db, "DELETE FROM folder_state WHERE account = ?", {account}));
    ZQV_CHECK(sql::execute(db, "DELETE FROM setting WHERE key = ?", {std::string_view(state_key)}));
    ZQV_TRY(std::int64_t removed, sql::execute(db, "DELETE FROM message WHERE account = ?", {account}));
    // summary and handed have no account column, so they are emptied for the accounts that stay as
    // well. The count returned is of messages alone.
    ZQV_CHECK(sql::execute(db, "DELETE FROM summary"));
    ZQV_CHECK(sql::execute(db, "DELETE FROM handed"));
    return removed;
  });
}

}  // namespace zqv::mail
