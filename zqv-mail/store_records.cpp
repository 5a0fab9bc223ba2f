// Chat access, errands, grants, the send log, settings and the summary.
#include <fmt/format.h>

#include "zqv-core/crypto/random.hpp"
#include "zqv-mail/detail/store_state.hpp"

namespace zqv::mail {

using detail::locked;
using detail::transaction;

namespace {

constexpr std::int64_t kChatAccessLifetime = 15552000;  // 180 days
constexpr std::int64_t kErrandEarly = 60;
// This must stay longer than the longest look-back over the log. `reserve_send` counts 86400 s
// back, so a shorter retention than that would delete rows the day limit still needs.
constexpr std::int64_t kSentLogRetention = 172800;  // 48 hours

// The reader ignores the columns and yields a constant, so only the presence of a first row
// matters.
Result<bool> exists(sqlite3* db, std::string_view text, std::initializer_list<sql::Param> params) {
  ZQV_TRY(auto row, sql::query_one<int>(db, text, params, [](const sql::Stmt&) -> Result<int> { return 1; }));
  return row.has_value();
}

Result<std::int64_t> count(sqlite3* db, std::string_view text, std::initializer_list<sql::Param> params) {
  ZQV_TRY(auto n, sql::query_one<std::int64_t>(db, text, params, [](const sql::Stmt& s) { return s.i64(0); }));
  return n.value_or(0);
}

// The changed-row count is dropped, so a DELETE that finds nothing is still a success.
Result<void> run(sqlite3* db, std::string_view text, std::initializer_list<sql::Param> params) {
  ZQV_CHECK(sql::execute(db, text, params));
  return ok();
}

}  // namespace

// An empty result means no access on record or one that has expired; otherwise the value is the
// stored `draft` flag. A row exactly 180 days old still counts, in step with the `at < ?` pruning
// in `record_chat_access`.
Result<std::optional<bool>> MailStore::chat_access(std::string_view thread, std::int64_t now) {
  return locked(*state_, [&](sqlite3* db) {
    return sql::query_one<bool>(db, "SELECT draft FROM chat_access WHERE thread = ?1 AND at >= ?2",
                                {thread, now - kChatAccessLifetime}, [](const sql::Stmt& s) { return s.yes_no(0); });
  });
}

Result<void> MailStore::record_chat_access(std::string_view thread, std::int64_t now, bool draft) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    // Expired rows must go before the upsert below. Otherwise the conflict branch would find the
    // old row and carry its `draft` flag into the new access.
    ZQV_CHECK(run(db, "DELETE FROM chat_access WHERE at < ?", {now - kChatAccessLifetime}));
    // This runs after the expiry and before the insert, so a thread whose access had lapsed, or
    // that never had any, starts without old read marks.
    ZQV_CHECK(run(db, "DELETE FROM chat_seen WHERE thread NOT IN (SELECT thread FROM chat_access)", {}));
    // The flag only rises while the row lives: a stored 1 combined with a false `draft` stays 1,
    // and only the time is renewed.
    return run(db,
               "INSERT INTO chat_access (thread, at, draft) VALUES (?1, ?2, ?3) ON CONFLICT(thread) DO UPDATE SET "
               "at = ?2, draft = draft OR ?3",
               {thread, now, sql::yes_no(draft)});
  });
}

// Marking the same message twice is harmless. A mark for a thread without a `chat_access` row is
// swept away by the next `record_chat_access` for any thread, so access has to be recorded first.
Result<void> MailStore::mark_read_in_chat(std::string_view thread, std::int64_t message_id) {
  return locked(*state_, [&](sqlite3* db) {
    return run(db, "INSERT OR IGNORE INTO chat_seen (thread, message_id) VALUES (?, ?)", {thread, message_id});
  });
}

Result<bool> MailStore::read_in_chat(std::string_view thread, std::int64_t message_id) {
  return locked(*state_, [&](sqlite3* db) {
    return exists(db, "SELECT 1 FROM chat_seen WHERE thread = ? AND message_id = ?", {thread, message_id});
  });
}

// There is one row per kind, so a new errand replaces the start time and code of the previous one,
// and `errand_code` stops returning the old code.
Result<std::string> MailStore::begin_errand(std::string_view kind, std::int64_t now) {
  std::string code = crypto::random_url_token(12);
  return transaction(*state_, [&](sqlite3* db) -> Result<std::string> {
    // Clearing `handed` in the same transaction keeps a new sort from starting with messages
    // handed out for the last one, and a failure undoes both changes together.
    if (kind == "sort") ZQV_CHECK(run(db, "DELETE FROM handed", {}));
    ZQV_CHECK(run(db,
                  "INSERT INTO errands (kind, started, code) VALUES (?1, ?2, ?3) ON CONFLICT(kind) DO UPDATE SET "
                  "started = ?2, code = ?3",
                  {kind, now, code}));
    return code;
  });
}

Result<std::optional<std::string>> MailStore::errand_code(std::string_view kind, std::int64_t now,
                                                          std::int64_t max_age) {
  struct Errand {
    std::int64_t started;
    std::string code;
  };
  return locked(*state_, [&](sqlite3* db) -> Result<std::optional<std::string>> {
    ZQV_TRY(auto errand, sql::query_one<Errand>(db, "SELECT started, code FROM errands WHERE kind = ?", {kind},
                                                [](const sql::Stmt& s) -> Result<Errand> {
                                                  Errand e;
                                                  ZQV_TRY(e.started, s.i64(0));
                                                  ZQV_TRY(e.code, s.text(1));
                                                  return e;
                                                }));
    // The missing row is tested first because the other two tests dereference it. Both bounds are
    // inclusive: with started = 1000 and max_age = 600, any `now` from 940 to 1600 gets the code,
    // while 939 and 1601 get nothing. The 60 s below the start tolerate a clock that runs slightly
    // behind.
    if (!errand || now - errand->started > max_age || now < errand->started - kErrandEarly) {
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(errand->code));
  });
}

// Ending an errand that was never begun succeeds. For "sort" the handed list goes with it, so
// `is_handed` turns false for its messages.
Result<void> MailStore::end_errand(std::string_view kind) {
  return transaction(*state_, [&](sqlite3* db) -> Result<void> {
    ZQV_CHECK(run(db, "DELETE FROM errands WHERE kind = ?", {kind}));
    if (kind == "sort") ZQV_CHECK(run(db, "DELETE FROM handed", {}));
    return ok();
  });
}

Result<void> MailStore::hand_messages(const std::vector<std::int64_t>& ids, std::int64_t at) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    for (std::int64_t id : ids) {
      // An id handed out again just gets the new time. Earlier ids stay in the list, so several
      // calls add up within one errand.
      ZQV_CHECK(run(db, "INSERT OR REPLACE INTO handed (message_id, at) VALUES (?1, ?2)", {id, at}));
    }
    return ok();
  });
}

Result<bool> MailStore::is_handed(std::int64_t message_id) {
  return locked(*state_,
                [&](sqlite3* db) { return exists(db, "SELECT 1 FROM handed WHERE message_id = ?", {message_id}); });
}

Result<void> MailStore::grant(std::string_view thread, std::string_view key, std::int64_t now, std::int64_t until) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    // Pruning uses `until < now` and `has_grant` uses `until >= now`, so a grant is valid through
    // its last second and is never deleted while it still holds.
    ZQV_CHECK(run(db, "DELETE FROM action_grant WHERE until < ?", {now}));
    // A repeated grant replaces the end time, even with an earlier one; the two periods are not
    // added.
    return run(db,
               "INSERT INTO action_grant (thread, key, until) VALUES (?1, ?2, ?3) ON CONFLICT(thread, key) DO UPDATE "
               "SET until = ?3",
               {thread, key, until});
  });
}

Result<bool> MailStore::has_grant(std::string_view thread, std::string_view key, std::int64_t now) {
  return locked(*state_, [&](sqlite3* db) {
    return exists(db, "SELECT 1 FROM action_grant WHERE thread = ?1 AND key = ?2 AND until >= ?3", {thread, key, now});
  });
}

namespace {

constexpr std::string_view kInsertSent = "INSERT INTO sent_log (thread, at, digest) VALUES (?1, ?2, ?3)";

Result<void> prune_sent_log(sqlite3* db, std::int64_t at) {
  return run(db, "DELETE FROM sent_log WHERE at < ?", {at - kSentLogRetention});
}

// Trash actions share `sent_log` with sends and are told apart only by the "trash:" prefix of
// their digest. A send whose digest began that way would escape both send limits.
constexpr std::string_view kSendsSince = "SELECT COUNT(*) FROM sent_log WHERE at >= ? AND digest NOT LIKE 'trash:%'";
constexpr std::string_view kThreadSendsSince =
    "SELECT COUNT(*) FROM sent_log WHERE thread = ?1 AND at >= ?2 AND digest NOT LIKE 'trash:%'";
// No thread is compared, so the same digest sent from another thread also counts as a repeat.
constexpr std::string_view kSentRecently = "SELECT 1 FROM sent_log WHERE digest = ?1 AND at >= ?2";

}  // namespace

// No limit is checked here; the row simply counts towards later ones.
Result<void> MailStore::log_sent(std::string_view thread, std::int64_t at, std::string_view digest) {
  return locked(*state_, [&](sqlite3* db) -> Result<void> {
    ZQV_CHECK(prune_sent_log(db, at));
    return run(db, kInsertSent, {thread, at, digest});
  });
}

Result<void> MailStore::log_sent_batch(std::string_view thread, std::int64_t at, unsigned n) {
  return transaction(*state_, [&](sqlite3* db) -> Result<void> {
    for (unsigned i = 0; i < n; ++i) {
      // Each trashed message gets a row of its own, so `trash_count_since` counts messages rather
      // than calls: n = 3 writes trash:0, trash:1 and trash:2. The numbers start again with each
      // batch and n = 0 writes nothing.
      const std::string digest = fmt::format("trash:{}", i);
      ZQV_CHECK(run(db, kInsertSent, {thread, at, digest}));
    }
    return ok();
  });
}

Result<bool> MailStore::sent_recently(std::string_view digest, std::int64_t since) {
  return locked(*state_, [&](sqlite3* db) { return exists(db, kSentRecently, {digest, since}); });
}

Result<std::int64_t> MailStore::sends_since(std::int64_t since) {
  return locked(*state_, [&](sqlite3* db) { return count(db, kSendsSince, {since}); });
}

Result<std::int64_t> MailStore::thread_sends_since(std::string_view thread, std::int64_t since) {
  return locked(*state_, [&](sqlite3* db) { return count(db, kThreadSendsSince, {thread, since}); });
}

Result<std::int64_t> MailStore::trash_count_since(std::string_view thread, std::int64_t since) {
  return locked(*state_, [&](sqlite3* db) {
    return count(db, "SELECT COUNT(*) FROM sent_log WHERE thread = ?1 AND at >= ?2 AND digest LIKE 'trash:%'",
                 {thread, since});
  });
}

Result<SendReservation> MailStore::reserve_send(std::string_view thread, std::int64_t now, std::string_view digest,
                                                const SendLimits& limits) {
  // IMMEDIATE takes the write lock before the checks, so no other
  // connection can slip a send in between the counts and the new row.
  return detail::transaction(
      *state_,
      [&](sqlite3* db) -> Result<SendReservation> {
        using Outcome = SendReservation::Outcome;
        // The order of the checks decides which refusal is reported when several apply. A limit is
        // the number allowed: with 20 per hour, 19 earlier sends let this one through and 20 stop
        // it. Refusals return before anything is written.
        ZQV_TRY(std::int64_t in_thread, count(db, kThreadSendsSince, {thread, now - 3600}));
        if (in_thread >= limits.per_thread_hour) return SendReservation{Outcome::ThreadLimit, 0};
        ZQV_TRY(std::int64_t in_day, count(db, kSendsSince, {now - 86400}));
        if (in_day >= limits.per_day) return SendReservation{Outcome::DayLimit, 0};
        // The window's edge is included: by default a row exactly 600 s old still makes this a
        // repeat.
        ZQV_TRY(bool repeat, exists(db, kSentRecently, {digest, now - limits.repeat_window}));
        if (repeat) return SendReservation{Outcome::Repeat, 0};
        ZQV_CHECK(prune_sent_log(db, now));
        ZQV_CHECK(run(db, kInsertSent, {thread, now, digest}));
        // The row id belongs to the latest insert on this connection, so it must be read before
        // any other insert and inside the transaction.
        return SendReservation{Outcome::Reserved, sqlite3_last_insert_rowid(db)};
      },
      "BEGIN IMMEDIATE");
}

// Once the row is gone it no longer counts towards a limit or as a repeat, so the same message can
// be reserved again at once.
Result<void> MailStore::release_send(std::int64_t log_id) {
  return locked(*state_, [&](sqlite3* db) { return run(db, "DELETE FROM sent_log WHERE id = ?", {log_id}); });
}

// An empty optional means the key was never stored, which differs from a stored empty string.
Result<std::optional<std::string>> MailStore::setting(std::string_view key) {
  return locked(*state_, [&](sqlite3* db) {
    return sql::query_one<std::string>(db, "SELECT value FROM setting WHERE key = ?", {key},
                                       [](const sql::Stmt& s) { return s.text(0); });
  });
}

Result<void> MailStore::set_setting(std::string_view key, std::string_view value) {
  return locked(*state_, [&](sqlite3* db) {
    return run(db, "INSERT INTO setting (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
               {key, value});
  });
}

// The table is used as a single row with id 1, which `save_summary` overwrites; before the first
// save the result is empty.
Result<std::optional<MailSummary>> MailStore::summary() {
  return locked(*state_, [&](sqlite3* db) {
    return sql::query_one<MailSummary>(db, "SELECT headline, generated_ms FROM summary WHERE id = 1", {},
                                       [](const sql::Stmt& s) -> Result<MailSummary> {
                                         MailSummary m;
                                         ZQV_TRY(m.headline, s.text(0));
                                         ZQV_TRY(m.generated_ms, s.i64(1));
                                         return m;
                                       });
  });
}

Result<void> MailStore::save_summary(std::string_view headline, std::int64_t generated_ms) {
  return locked(*state_, [&](sqlite3* db) {
    return run(db,
               "INSERT INTO summary (id, headline, generated_ms) VALUES (1, ?1, ?2) ON CONFLICT(id) DO UPDATE SET "
               "headline = ?1, generated_ms = ?2",
               {headline, generated_ms});
  });
}

}  // namespace zqv::mail
