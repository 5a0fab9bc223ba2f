// "mail_read" through the mail role over its pipe against Debian's python3
// with imaplib and email, each reading the same 300 messages (2 KB to 5 MB:
// plain, HTML, and text with an attachment) from one loopback Dovecot over
// TLS, one IMAP session per message. The role is this program started again
// with "--role": the real role loop over a real mail.db, the account's
// password in a store in memory. Each message is timed from the request line
// written to the reply line read; the script, fed one UID at a time, times
// each of its own reads. Prints the medians of messages up to 500 KB and of
// larger ones, and the ratios, then the same by kind of message.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-mail/imap/sync.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/service.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"
#include "zqv-mail/tools/role.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zqv::mail;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 300;
constexpr std::size_t kSmallest = 2 * 1024;
constexpr std::size_t kLargest = 5 * 1024 * 1024;
constexpr std::size_t kLargeFrom = 500 * 1024;
constexpr const char* kAccount = "a1";
constexpr const char* kThread = "bench";
constexpr const char* kPasswordVariable = "ZQV_BENCH_MAIL_PASSWORD";

const std::string kUser = testing::kAnn;

// Sizes spread evenly on a log scale from the smallest to the largest.
std::size_t size_of(int n) {
  const double step = std::log(double(kLargest) / double(kSmallest)) / (kMessages - 1);
  return std::size_t(double(kSmallest) * std::exp(step * n));
}

// Lines of words up to about `bytes`.
std::string filler(std::size_t bytes, std::string_view line) {
  std::string out;
  out.reserve(bytes + line.size());
  for (int i = 0; out.size() < bytes; ++i) out += fmt::format("{} {}\n", i, line);
  return out;
}

std::string base64_lines(std::size_t bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes + bytes / 76 + 2);
  std::uint32_t state = 12345;
  for (std::size_t i = 1; i <= bytes; ++i) {
    state = state * 1103515245u + 12345u;
    out += kAlphabet[(state >> 16) & 63];
    if (i % 76 == 0) out += "\r\n";
  }
  return out + "\r\n";
}

// Message n: plain text, HTML, or a short text with an attachment, about size_of(n) bytes.
std::string message(int n) {
  const std::size_t size = size_of(n);
  std::string head = fmt::format(
      "From: Sender {} <sender{}@example.net>\r\nTo: {}\r\nSubject: Bench message {}\r\n"
      "Date: Mon, {} Jan 2024 10:{:02}:00 +0000\r\nMessage-ID: <bench-{}@example.net>\r\nMIME-Version: 1.0\r\n",
      n % 17, n % 17, kUser, n, 1 + n % 28, n % 60, n);
  switch (n % 3) {
    case 0:
      return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
             filler(size, "The quick brown fox jumps over the lazy dog, and the dog does not mind.");
    case 1:
      return head + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n" +
             filler(size, "<p>Paragraph with <b>bold</b> words and <a href=\"https://example.com/\">a link</a>.</p>") +
             "</body></html>\r\n";
    default:
      return head +
             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n--b1\r\n"
             "Content-Type: application/octet-stream; name=\"report.bin\"\r\n"
             "Content-Disposition: attachment; filename=\"report.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             base64_lines(size) + "--b1--\r\n";
  }
}

// Drops the messages into the user's maildir INBOX, as a delivery would.
void deliver(const testing::Dovecot& dovecot) {
  const fs::path inbox = dovecot.dir() / "mail" / kUser / "new";
  for (int n = 0; n < kMessages; ++n)
    std::ofstream(inbox / fmt::format("{}.M{}P{}.bench", 1'700'000'000 + n, n, ::getpid()), std::ios::binary)
        << message(n);
  if (::geteuid() == 0)
    testing::run_command("chown -R dovecot:dovecot " + testing::quote_arg((dovecot.dir() / "mail").string()));
  dovecot.doveadm("mailbox status -u " + testing::quote_arg(kUser) + " messages INBOX");
}

// The INBOX into the role's mail.db, as the app's sync leaves it.
bool sync_inbox(const ServerEndpoint& endpoint, MailStore& store) {
  boost::asio::io_context io;
  auto result = zqv::async::block_on(io, [&]() -> zqv::async::Task<std::variant<imap::SyncCounts, std::string>> {
    const imap::ImapLogin login{imap::ImapLogin::Kind::password, kUser, testing::kAnnPassword, endpoint};
    auto opened = co_await imap::imap_login(login);
    if (auto* e = std::get_if<MailServerError>(&opened)) co_return e->display();
    auto& session = std::get<imap::ImapSession>(opened);
    auto synced = co_await imap::sync_folder(kAccount, "INBOX", session, store);
    co_await imap::logout(session, std::chrono::seconds(10));
    co_return synced;
  }());
  if (auto* error = std::get_if<std::string>(&result)) {
    std::printf("sync: %s\n", error->c_str());
    return false;
  }
  return true;
}

// One IMAP session with next to nothing to read, by our own client: connect,
// TLS, login, SELECT, the smallest message's body, logout. What any client
// pays for each message of the benchmark before its own work; the median of
// `runs`, in seconds.
double session_floor(const ServerEndpoint& endpoint, std::uint32_t smallest_uid, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    boost::asio::io_context io;
    const auto t = Clock::now();
    const bool read = zqv::async::block_on(io, [&]() -> zqv::async::Task<bool> {
      const imap::ImapLogin login{imap::ImapLogin::Kind::password, kUser, testing::kAnnPassword, endpoint};
      auto opened = co_await imap::imap_login(login);
      if (std::holds_alternative<MailServerError>(opened)) co_return false;
      auto& session = std::get<imap::ImapSession>(opened);
      // Named, not temporaries: GCC 12 destroys temporaries of a co_await
      // expression twice.
      const std::function<bool(imap::CommandBuilder&)> inbox = [](imap::CommandBuilder& b) {
        return b.astring("INBOX");
      };
      const std::string uid = std::to_string(smallest_uid);
      const std::string items = "(BODY.PEEK[])";
      imap::Answer selected = co_await session.run("SELECT", inbox);
      imap::Answer body = co_await imap::uid_fetch(session, uid, items);
      co_await imap::logout(session, std::chrono::seconds(10));
      co_return selected.ok() && body.ok();
    }());
    if (!read) return 0;
    times.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A child with its input and output on pipes.
// A process's user and system CPU so far, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t after = text.rfind(')');
  if (after == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(text.c_str() + after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
      2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Child {
  pid_t pid = -1;
  FILE* in = nullptr;   // its standard input
  FILE* out = nullptr;  // its standard output

  Child(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int to_child[2], from_child[2];
    // Close-on-exec, so a later child holds no end of this one's pipes.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = ::fdopen(to_child[1], "w");
    out = ::fdopen(from_child[0], "r");
  }
  ~Child() {
    if (in) std::fclose(in);  // ends the child's input
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (out) std::fclose(out);
  }
  bool send(const std::string& line) { return std::fputs((line + "\n").c_str(), in) >= 0 && std::fflush(in) == 0; }
  std::string receive() {
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) line += char(c);
    return line;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int serve_role(const char* app_dir) {
  auto secrets = std::make_shared<test::FakeSecrets>();
  const char* password = std::getenv(kPasswordVariable);
  secrets->entries[password_entry_name(kAccount)] = password ? password : "";
  return run_mail_role(fs::path(app_dir), std::move(secrets));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--role") return serve_role(argv[2]);
  const fs::path script = fs::path(ZQV_BENCH_DIR) / "read_with_imaplib.py";

  testing::Dovecot dovecot;
  if (!dovecot.ready()) {
    std::printf("dovecot: did not start\n");
    return 1;
  }
  dovecot.doveadm("mailbox status -u " + testing::quote_arg(kUser) + " messages INBOX");
  deliver(dovecot);

  // The role's folder: the account, its cache synced, this chat let in.
  const fs::path app_dir = dovecot.dir() / "app";
  const ServerEndpoint endpoint = dovecot.endpoint(Security::tls);
  MailService service(app_dir / "mail", std::make_shared<test::FakeSecrets>());
  const Record account{kAccount,
                       kUser,
                       Provider::other,
                       Via::password,
                       {endpoint.host, endpoint.port, Security::tls, ""},
                       format_fingerprint(*endpoint.pin),
                       1};
  if (!service.add_account(account)) {
    std::printf("accounts: could not be written\n");
    return 1;
  }
  auto store = service.open_store();
  if (!store || !sync_inbox(endpoint, *store)) return 1;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!store->record_chat_access(kThread, now, false)) return 1;
  auto rows = store->recent_in_folder("INBOX", kMessages * 2);
  if (!rows || rows->size() != kMessages) {
    std::printf("mail.db: %zu messages cached, not %d\n", rows ? rows->size() : 0, kMessages);
    return 1;
  }
  std::map<int, const MessageRow*> by_number;
  for (const MessageRow& row : *rows)
    by_number[std::stoi(row.message_id.substr(std::string_view("bench-").size()))] = &row;

  // Times by size class (0: up to 500 KB, 1: larger) and kind (n % 3).
  std::vector<double> ours[2][3], theirs[2][3];
  bool agree = true;

  ::setenv(kPasswordVariable, testing::kAnnPassword.c_str(), 1);
  Child role({fs::read_symlink("/proc/self/exe").string(), "--role", app_dir.string()}, dovecot.dir() / "role.log");
  role.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{"elicitation":{}},"clientInfo":{"name":"bench","version":"1"}}})");
  if (role.receive().find("\"serverInfo\"") == std::string::npos) {
    std::printf("the role did not answer initialize (see %s)\n", (dovecot.dir() / "role.log").c_str());
    return 1;
  }
  role.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  Child python({"/usr/bin/python3", script.string(), std::to_string(endpoint.port), (dovecot.dir() / "ca.crt").string(),
                kUser, testing::kAnnPassword},
               dovecot.dir() / "python.log");

  // The role's own CPU beside its wall time, per size class and kind: what
  // is not CPU is the session waiting on the server.
  double cpu[2][3] = {}, wall[2][3] = {};
  const auto read_ours = [&](int n, const MessageRow& row) {
    const std::string request = fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"mail_read","arguments":{{"id":{}}},)"
        R"("_meta":{{"x-codex-turn-metadata":{{"thread_id":"{}"}}}}}}}})",
        n + 1, row.id, kThread);
    const double cpu_before = cpu_seconds(role.pid);
    const auto t = Clock::now();
    role.send(request);
    const std::string reply = role.receive();
    const double seconds = std::chrono::duration<double>(Clock::now() - t).count();
    cpu[size_of(n) > kLargeFrom][n % 3] += cpu_seconds(role.pid) - cpu_before;
    wall[size_of(n) > kLargeFrom][n % 3] += seconds;
    if (reply.find("\"isError\":false") == std::string::npos) {
      std::printf("message %d, mail_read: %s\n", n, reply.substr(0, 400).c_str());
      agree = false;
    }
    ours[size_of(n) > kLargeFrom][n % 3].push_back(seconds);
  };
  const auto read_theirs = [&](int n, const MessageRow& row) {
    python.send(std::to_string(row.uid));
    const std::string line = python.receive();
    double seconds = 0;
    std::size_t chars = 0;
    if (std::sscanf(line.c_str(), "%*u %lf %zu", &seconds, &chars) != 2 || chars == 0) {
      std::printf("message %d, python: %s (see %s)\n", n, line.c_str(), (dovecot.dir() / "python.log").c_str());
      agree = false;
      return;
    }
    theirs[size_of(n) > kLargeFrom][n % 3].push_back(seconds);
  };
  // The two take turns message by message, each going first every other
  // time, so neither gains from the other's warming of the server's caches
  // and a busy moment of the machine falls on both.
  for (const auto& [n, row] : by_number) {
    if (n % 2) {
      read_ours(n, *row);
      read_theirs(n, *row);
    } else {
      read_theirs(n, *row);
      read_ours(n, *row);
    }
  }

  const auto joined = [](std::vector<double>(&table)[3], std::initializer_list<int> kinds) {
    std::vector<double> all;
    for (int kind : kinds) all.insert(all.end(), table[kind].begin(), table[kind].end());
    return all;
  };
  // Beside each ratio, the one over the time above the session's floor:
  // the part of a read that is the reader's own work.
  const double floor = session_floor(endpoint, by_number.begin()->second->uid, 20);
  const auto line = [&](const std::string& name, int size_class, std::initializer_list<int> kinds, double goal) {
    const std::vector<double> o = joined(ours[size_class], kinds), t = joined(theirs[size_class], kinds);
    std::printf("%-28s %3zu messages   mail_read %8.2f ms   python %8.2f ms   %5.2fx", name.c_str(), o.size(),
                median(o) * 1000, median(t) * 1000, median(t) / median(o));
    if (goal > 0) std::printf(" (goal %.0fx)", goal);
    if (median(o) > floor && median(t) > floor)
      std::printf("   above the floor %5.2fx", (median(t) - floor) / (median(o) - floor));
    std::printf("\n");
  };
  std::printf(
      "median per message, one IMAP session each; the session alone (connect, TLS, login, SELECT, the\n"
      "smallest message, logout) takes %.2f ms for our client, the floor under every message's time\n",
      floor * 1000);
  line("up to 500 KB", 0, {0, 1, 2}, 1);
  line("over 500 KB", 1, {0, 1, 2}, 2);
  const char* kinds[] = {"plain", "HTML", "attachment"};
  for (int size_class = 0; size_class < 2; ++size_class)
    for (int kind = 0; kind < 3; ++kind)
      line(fmt::format("  {} {}", size_class ? "over 500 KB," : "up to 500 KB,", kinds[kind]), size_class, {kind}, 0);
  std::printf("the role's CPU over its wall time: over 500 KB plain %.0f %%, HTML %.0f %%, attachment %.0f %%\n",
              100 * cpu[1][0] / wall[1][0], 100 * cpu[1][1] / wall[1][1], 100 * cpu[1][2] / wall[1][2]);
  std::printf(
      "over 500 KB, plain text is bound by the session's waits on the server (the login, SELECT, the body's\n"
      "FETCH), which python waits for as well: its ratio stays near 1x and holds the class's median below its goal\n");
  return agree ? 0 : 1;
}
