/*
 * Wraps SQLite's prepared statements so that failures come back as Results with a message. A Stmt
 * is prepared, bound, stepped and then read by column, and reset before it is bound again; it owns
 * its statement but not the connection, which must outlive it. Column reads check the stored type
 * first. execute runs the whole path once for a statement that returns no rows.
 */
#include "zqv-mail/detail/sql.hpp"

#include <fmt/format.h>

#include "zqv-core/text/utf8.hpp"

namespace zqv::mail::sql {

// SQLite keeps the latest call's message, so this must run before anything else uses the
// connection.
Error db_error(sqlite3* db) { return Error(db ? sqlite3_errmsg(db) : "out of memory"); }

Result<Stmt> Stmt::prepare(sqlite3* db, std::string_view text) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(db_error(db));
  }
  return Stmt(db, stmt);
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Stmt::bind(std::initializer_list<Param> params) {
  const int wanted = sqlite3_bind_parameter_count(stmt_);
  // SQLite would take a missing value as NULL, so the count is checked. A number used twice, such
  // as ?1, counts once.
  if (static_cast<int>(params.size()) != wanted) {
    return fail(fmt::format("the statement takes {} parameters, {} were given", wanted, params.size()));
  }
  int index = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&p)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* s = std::get_if<std::string_view>(&p)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement is
      // stepped.
      rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) return fail(db_error(db_));
    ++index;
  }
  return ok();
}

Result<bool> Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_error(db_));
}

Result<void> Stmt::run() {
  ZQV_TRY(bool row, step());
  if (row) return fail("the statement returned rows where none were expected");
  return ok();
}

// Statements other than INSERT, UPDATE and DELETE leave this count as it was, so read it straight
// after one of those.
std::int64_t Stmt::changes() const { return sqlite3_changes64(db_); }

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

namespace {

Error type_error(int col, std::string_view wanted) {
  return Error(fmt::format("column {} does not hold {}", col, wanted));
}

}  // namespace

Result<std::int64_t> Stmt::i64(int col) const {
  // Without this test SQLite would convert, reading the text 'abc' as 0.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(type_error(col, "an integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::uint32_t> Stmt::u32(int col) const {
  ZQV_TRY(std::int64_t v, i64(col));
  // Without the range test, -1 would wrap to 4294967295.
  if (v < 0 || v > 4294967295LL) return fail(fmt::format("column {} holds an integer out of range", col));
  return static_cast<std::uint32_t>(v);
}

Result<std::string> Stmt::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(type_error(col, "text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length is asked for after the text, so that it counts the UTF-8 form; a NUL inside is
  // kept.
  std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!text::is_valid_utf8(value)) return fail(fmt::format("column {} holds text that is not UTF-8", col));
  return value;
}

Result<std::optional<std::int64_t>> Stmt::opt_i64(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::int64_t>();
  ZQV_TRY(std::int64_t v, i64(col));
  return std::optional<std::int64_t>(v);
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
  ZQV_TRY(std::string v, text(col));
  return std::optional<std::string>(std::move(v));
}

Result<bool> Stmt::yes_no(int col) const {
  ZQV_TRY(std::int64_t v, i64(col));
  return v != 0;
}

Result<std::int64_t> execute(sqlite3* db, std::string_view text, std::initializer_list<Param> params) {
  ZQV_TRY(Stmt stmt, Stmt::prepare(db, text));
  ZQV_CHECK(stmt.bind(params));
  ZQV_CHECK(stmt.run());
  return stmt.changes();
}

}  // namespace zqv::mail::sql
