#pragma once
// A fresh "mail.db" in a temporary folder, a raw SQLite handle beside it for
// setting columns the store's own statements never write, and row helpers.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail::test {

inline MessageRow sample_row(std::uint32_t uid, std::int64_t date = 1000, std::string account = "acc1",
                             std::string folder = "INBOX") {
  MessageRow r;
  r.account = std::move(account);
  r.folder = std::move(folder);
  r.uidvalidity = 7;
  r.uid = uid;
  r.flags = "\\Seen";
  r.message_id = "m" + std::to_string(uid) + "@example.com";
  r.date = date;
  r.from_addr = "ann@example.com";
  r.from_name = "Ann";
  r.to_addrs = "me@example.com";
  r.subject = "Subject " + std::to_string(uid);
  r.snippet = "Hello";
  return r;
}

// Runs `body` (given the child's index) in `n` forked processes at once;
// each exits with what it returns (0 yes, 1 no, 2 a failure). Gives how many said yes, or -1 when
// any failed.
inline int count_yes_in_children(int n, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(body(i));
    children.push_back(pid);
  }
  int yes = 0;
  bool failed = false;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) failed = true;
    yes += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return failed ? -1 : yes;
}

// Runs `body` (given the child's index) in `n` forked processes at once; a
// child fails with the text `body` gives. Gives "child <i>: <text>" for each
// child that failed, or that ended without saying.
inline std::vector<std::string> failures_in_children(int n,
                                                     const std::function<std::optional<std::string>(int)>& body) {
  struct Started {
    pid_t pid;
    int out;
  };
  std::vector<Started> children;
  for (int i = 0; i < n; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) return {"no pipe for child " + std::to_string(i)};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::optional<std::string> failure = body(i);
      if (failure && ::write(fds[1], failure->data(), failure->size()) < 0) _exit(2);
      _exit(failure ? 1 : 0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(children[i].out, buffer, sizeof buffer)) > 0;)
      said.append(buffer, std::size_t(got));
    ::close(children[i].out);
    int status = 0;
    ::waitpid(children[i].pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    failures.push_back("child " + std::to_string(i) + ": " +
                       (said.empty() ? "ended with status " + std::to_string(status) : said));
  }
  return failures;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = MailStore::open_in(dir.path() / "mail");
    ASSERT_TRUE(opened) << opened.error().message();
    store.emplace(std::move(opened).value());
  }

  // Adds a row and gives its id.
  std::int64_t add(const MessageRow& row) {
    EXPECT_TRUE(store->upsert_message(row));
    auto all = store->recent_in_folder(row.folder, 100000);
    for (const auto& r : *all)
      if (r.account == row.account && r.uid == row.uid && r.uidvalidity == row.uidvalidity) return r.id;
    ADD_FAILURE() << "row not found";
    return 0;
  }

  // Runs raw SQL on a second connection (for states the store never writes).
  void raw(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "mail" / "mail.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // The first column of the first row of a raw query, as a number (-1: none).
  std::int64_t raw_number(const std::string& query) {
    sqlite3* db = nullptr;
    std::int64_t answer = -1;
    if (sqlite3_open((dir.path() / "mail" / "mail.db").c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        answer = sqlite3_column_int64(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return answer;
  }

  zqv::test::TempDir dir;
  std::optional<MailStore> store;
};

}  // namespace zqv::mail::test
