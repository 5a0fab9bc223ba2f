#pragma once
// The store's thin layer over SQLite: one prepared statement per call,
// parameters bound by position with their count checked, columns read with
// strict types. Only the store's own sources include this header.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/base/result.hpp"

namespace zqv::mail::sql {

// SQLite's message for the connection's last failure.
Error db_error(sqlite3* db);

// A parameter: NULL, an integer or a text.
using Param = std::variant<std::monostate, std::int64_t, std::string_view>;

inline Param opt(const std::optional<std::int64_t>& v) { return v ? Param(*v) : Param(); }
inline Param yes_no(bool v) { return Param(std::int64_t{v ? 1 : 0}); }

class Stmt {
 public:
  static Result<Stmt> prepare(sqlite3* db, std::string_view text);
  Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Binds every parameter; the count must equal the statement's highest parameter number.
  Result<void> bind(std::initializer_list<Param> params);
  // One step: true with a row at hand, false when done.
  Result<bool> step();
  // Runs a statement that must yield no rows.
  Result<void> run();
  // Rows changed by the last run on this connection.
  std::int64_t changes() const;
  // Back to the start with the same statement, bindings cleared, for the next run.
  void reset();

  Result<std::int64_t> i64(int col) const;
  Result<std::uint32_t> u32(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::int64_t>> opt_i64(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<bool> yes_no(int col) const;

 private:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepares, binds and runs a statement that yields no rows; gives the rows changed.
Result<std::int64_t> execute(sqlite3* db, std::string_view text, std::initializer_list<Param> params = {});

// Runs a query expected to yield at most one row; `read` reads it.
template <class T, class Read>
Result<std::optional<T>> query_one(sqlite3* db, std::string_view text, std::initializer_list<Param> params,
                                   Read&& read) {
  ZQV_TRY(Stmt stmt, Stmt::prepare(db, text));
  ZQV_CHECK(stmt.bind(params));
  ZQV_TRY(bool row, stmt.step());
  if (!row) return std::optional<T>();
  ZQV_TRY(T value, read(stmt));
  return std::optional<T>(std::move(value));
}

// Runs a query and feeds every row to `each` (which returns Result<void>).
template <class Each>
Result<void> query_each(sqlite3* db, std::string_view text, std::initializer_list<Param> params, Each&& each) {
  ZQV_TRY(Stmt stmt, Stmt::prepare(db, text));
  ZQV_CHECK(stmt.bind(params));
  for (;;) {
    ZQV_TRY(bool row, stmt.step());
    if (!row) return ok();
    ZQV_CHECK(each(stmt));
  }
}

}  // namespace zqv::mail::sql
