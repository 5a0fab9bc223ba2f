#pragma once
// What a MailStore holds: the connection and the lock around it. Every
// operation runs under `locked`; several statements that must happen
// together run under `transaction`.

#include <sqlite3.h>

#include <mutex>

#include "zqv-mail/detail/sql.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail {

struct MailStore::State {
  std::mutex lock;
  sqlite3* db = nullptr;
  ~State() {
    if (db) sqlite3_close_v2(db);
  }
};

namespace detail {

template <class F>
auto locked(MailStore::State& s, F&& f) {
  std::lock_guard guard(s.lock);
  return f(s.db);
}

// Runs `f` between BEGIN and COMMIT under the lock; a failure of `f` or of
// the COMMIT rolls back (when SQLite still has a transaction open) and
// returns that failure.
template <class F>
auto transaction(MailStore::State& s, F&& f, std::string_view begin = "BEGIN DEFERRED") -> decltype(f(s.db)) {
  std::lock_guard guard(s.lock);
  auto rollback = [&] {
    if (!sqlite3_get_autocommit(s.db)) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
  };
  if (auto begun = sql::execute(s.db, begin); !begun) return Failure{std::move(begun).error()};
  auto result = f(s.db);
  if (!result) {
    rollback();
    return result;
  }
  if (auto committed = sql::execute(s.db, "COMMIT"); !committed) {
    rollback();
    return Failure{std::move(committed).error()};
  }
  return result;
}

Result<MessageRow> read_message_row(const sql::Stmt& stmt);

}  // namespace detail
}  // namespace zqv::mail
