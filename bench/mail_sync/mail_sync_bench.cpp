// The INBOX sync against one Dovecot over TLS, ours (a session, sync_folder
// into mail.db, logout) against mbsync (Sync Pull into a maildir, the same
// CA), both starting from empty state: ten rounds of 500 new messages, then
// 200 flags flipped on the server, then a resync with nothing changed (these
// two four times, the best kept). Each side runs as a fresh connection per
// phase, the two taking turns at going first; the times are wall clock, with
// the CPU each client and Dovecot spent meanwhile beside them.
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-mail/imap/sync.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zqv::mail;
using Clock = std::chrono::steady_clock;
using imap::SyncCounts;

constexpr int kRounds = 10;
constexpr int kPerRound = 500;
constexpr int kFlips = 200;
constexpr int kRepeats = 4;  // even: each side goes first as often as the other

const std::string kUser = testing::kAnn;

// A message of 1 to 8 KiB of text.
std::string message(int n) {
  std::string body;
  const int lines = 16 + (n * 37) % 112;
  for (int i = 0; i < lines; ++i)
    body += fmt::format("Line {} of message {}: the quick brown fox jumps over the lazy dog.\n", i, n);
  return fmt::format(
      "From: Sender {} <sender{}@example.net>\nTo: {}\nSubject: Bench message {}\n"
      "Date: Mon, {} Jan 2024 10:{:02}:00 +0000\nMessage-ID: <bench-{}@example.net>\n"
      "Content-Type: text/plain; charset=utf-8\n\n{}",
      n % 17, n % 17, kUser, n, 1 + n % 28, n % 60, n, body);
}

// Drops `count` messages into the user's maildir INBOX, as a delivery would.
void deliver(const testing::Dovecot& dovecot, int first, int count) {
  const fs::path inbox = dovecot.dir() / "mail" / kUser / "new";
  for (int n = first; n < first + count; ++n)
    std::ofstream(inbox / fmt::format("{}.M{}P{}.bench", 1'700'000'000 + n, n, ::getpid()), std::ios::binary)
        << message(n);
  if (::geteuid() == 0)
    testing::run_command("chown -R dovecot:dovecot " + testing::quote_arg((dovecot.dir() / "mail").string()));
}

// Brings the server to rest, so that neither side pays for what the other
// left it to do. Dovecot trusts a folder's change time only once it is a
// second or two old: a session within that time of a change rescans the
// whole folder, so every change is let age and then resynced. The first
// session to open the folder moves new mail from new/ to cur/ (renaming each
// file, which changes the folder), and the first read of each message works
// out its sizes and dates for the server's cache: an IMAP session of
// Dovecot's own opens the folder and every message is read once, before the
// changes age. Whoever synced first used to pay for these, most of a round.
void settle(const testing::Dovecot& dovecot) {
  const std::string user = testing::quote_arg(kUser);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  dovecot.doveadm("force-resync -u " + user + " INBOX");
  testing::run_command("printf 'a SELECT INBOX\\r\\nb LOGOUT\\r\\n' | doveadm -c " +
                       testing::quote_arg(dovecot.conf().string()) + " exec imap -u " + user + " 2>&1");
  dovecot.doveadm("fetch -u " + user + " 'uid flags size.virtual date.received text' mailbox INBOX all >/dev/null");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  dovecot.doveadm("force-resync -u " + user + " INBOX");
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User and system CPU seconds: of this process (our sync runs in it), of its
// waited-for children (mbsync), and of Dovecot (its master, the processes
// under it, and those it has reaped).
double own_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ProcStat {
  pid_t parent = 0;
  double cpu = 0;  // its own and its reaped children's
};

std::optional<ProcStat> proc_stat(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after = text.rfind(')');
  if (after == std::string::npos) return std::nullopt;
  ProcStat stat;
  unsigned long long utime = 0, stime = 0;
  long long cutime = 0, cstime = 0;
  if (std::sscanf(text.c_str() + after + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld",
                  &stat.parent, &utime, &stime, &cutime, &cstime) != 5)
    return std::nullopt;
  stat.cpu = double(utime + stime) + double(cutime + cstime);
  stat.cpu /= double(::sysconf(_SC_CLK_TCK));
  return stat;
}

double server_cpu(const testing::Dovecot& dovecot) {
  pid_t master = 0;
  std::ifstream(dovecot.dir() / "run/master.pid") >> master;
  std::map<pid_t, ProcStat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = proc_stat(entry.path() / "stat")) all[std::stoi(name)] = *stat;
  }
  double total = 0;
  for (const auto& [pid, stat] : all) {
    for (pid_t up = pid; up > 1 && all.count(up); up = all[up].parent) {
      if (up != master) continue;
      total += stat.cpu;
      break;
    }
  }
  return total;
}

// The same once the session's own server process has ended and been reaped.
double server_cpu_after_session(const testing::Dovecot& dovecot) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return server_cpu(dovecot);
}

// One sync of ours: a new session, the INBOX into the store, logout.
struct Ours {
  ServerEndpoint endpoint;
  MailStore& store;

  std::variant<SyncCounts, std::string> sync() {
    boost::asio::io_context io;
    return zqv::async::block_on(io, [&]() -> zqv::async::Task<std::variant<SyncCounts, std::string>> {
      const imap::ImapLogin login{imap::ImapLogin::Kind::password, kUser, testing::kAnnPassword, endpoint};
      auto opened = co_await imap::imap_login(login);
      if (auto* e = std::get_if<MailServerError>(&opened)) co_return e->display();
      auto& session = std::get<imap::ImapSession>(opened);
      auto result = co_await imap::sync_folder("bench", "INBOX", session, store);
      co_await imap::logout(session, std::chrono::seconds(10));
      co_return result;
    }());
  }
};

// mbsync with a configuration of its own against the same server and CA.
struct Theirs {
  fs::path config;
  fs::path maildir;

  Theirs(const testing::Dovecot& dovecot, const fs::path& dir) : config(dir / "mbsyncrc"), maildir(dir / "mbsync") {
    fs::create_directories(maildir);
    std::ofstream(dir / "password") << testing::kAnnPassword;
    std::ofstream(config) << "FSync no\n\nIMAPAccount bench\nHost localhost\nPort " << dovecot.tls_port() << "\nUser "
                          << kUser << "\nPassCmd \"cat " << (dir / "password").string() << "\"\nSSLType IMAPS\n"
                          << "CertificateFile " << (dovecot.dir() / "ca.crt").string() << "\nAuthMechs LOGIN\n\n"
                          << "IMAPStore bench-far\nAccount bench\n\n"
                          << "MaildirStore bench-near\nPath " << maildir.string() << "/\nInbox " << maildir.string()
                          << "/INBOX\n\n"
                          << "Channel bench\nFar :bench-far:\nNear :bench-near:\nPatterns INBOX\nSync Pull\n"
                          << "Create Near\nSyncState *\n";
  }

  // Its complaints go to stdout when it fails.
  bool sync() const {
    const fs::path log = config.parent_path() / "mbsync.log";
    const bool ok = std::system(("mbsync -q -c " + testing::quote_arg(config.string()) + " bench >" +
                                 testing::quote_arg(log.string()) + " 2>&1")
                                    .c_str()) == 0;
    if (!ok) std::printf("%s", testing::run_command("head -c 2000 " + testing::quote_arg(log.string())).c_str());
    return ok;
  }

  std::size_t messages() const {
    std::size_t n = 0;
    for (const char* sub : {"cur", "new"}) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(maildir / "INBOX" / sub, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    }
    return n;
  }
};

struct Phase {
  std::string name;
  double ours = 0;
  double theirs = 0;
  // CPU seconds: our sync's, mbsync's, and Dovecot's during each.
  double ours_cpu = 0;
  double theirs_cpu = 0;
  double server_for_ours = 0;
  double server_for_theirs = 0;
};

// Each side's wall time, then the CPU of the client and of Dovecot during it.
void print(const Phase& p, const char* note = "") {
  std::printf("%-22s ours %8.1f ms (CPU %4.0f + %4.0f)   mbsync %8.1f ms (CPU %4.0f + %4.0f)   %5.2fx%s\n",
              p.name.c_str(), p.ours * 1000, p.ours_cpu * 1000, p.server_for_ours * 1000, p.theirs * 1000,
              p.theirs_cpu * 1000, p.server_for_theirs * 1000, p.theirs / p.ours, note);
}

}  // namespace

int main() {
  if (std::system("command -v mbsync >/dev/null 2>&1") != 0) {
    std::printf("mbsync: did not run (isync missing?)\n");
    return 1;
  }
  testing::Dovecot dovecot;
  if (!dovecot.ready()) {
    std::printf("dovecot: did not start\n");
    return 1;
  }
  // Dovecot makes the maildir on first use.
  dovecot.doveadm("mailbox status -u " + testing::quote_arg(kUser) + " messages INBOX");
  const fs::path work = dovecot.dir() / "bench";
  fs::create_directories(work);
  fs::create_directories(work / "ours");
  auto store = MailStore::open_in(work / "ours");
  if (!store) {
    std::printf("mail.db: %s\n", store.error().full_text().c_str());
    return 1;
  }
  Ours ours{dovecot.endpoint(Security::tls), *store};
  Theirs theirs(dovecot, work);

  bool agree = true;
  std::vector<Phase> rounds;
  // Whichever side syncs first warms the server's caches for the other, so
  // the two take turns at going first.
  const auto timed_pair = [&](const std::string& name, std::uint64_t SyncCounts::*field, std::uint64_t expected,
                              bool ours_first) {
    Phase p{name};
    const auto time_ours = [&] {
      const double cpu = own_cpu(), server = server_cpu(dovecot);
      const auto t = Clock::now();
      auto got = ours.sync();
      p.ours = seconds_since(t);
      p.ours_cpu = own_cpu() - cpu;
      p.server_for_ours = server_cpu_after_session(dovecot) - server;
      if (auto* error = std::get_if<std::string>(&got)) {
        std::printf("%s: our sync failed: %s\n", name.c_str(), error->c_str());
        agree = false;
      } else if (field && std::get<SyncCounts>(got).*field != expected) {
        std::printf("%s: our sync saw %llu, not %llu\n", name.c_str(),
                    static_cast<unsigned long long>(std::get<SyncCounts>(got).*field),
                    static_cast<unsigned long long>(expected));
        agree = false;
      }
    };
    const auto time_theirs = [&] {
      const double cpu = children_cpu(), server = server_cpu(dovecot);
      const auto t = Clock::now();
      if (!theirs.sync()) {
        std::printf("%s: mbsync failed\n", name.c_str());
        agree = false;
      }
      p.theirs = seconds_since(t);
      p.theirs_cpu = children_cpu() - cpu;
      p.server_for_theirs = server_cpu_after_session(dovecot) - server;
    };
    if (ours_first) {
      time_ours();
      time_theirs();
    } else {
      time_theirs();
      time_ours();
    }
    print(p, ours_first ? "   (ours first)" : "   (mbsync first)");
    return p;
  };

  Phase total{"all rounds"};
  for (int round = 0; round < kRounds; ++round) {
    deliver(dovecot, round * kPerRound, kPerRound);
    settle(dovecot);
    Phase p = timed_pair(fmt::format("round {:2} (+{})", round + 1, kPerRound), &SyncCounts::added, kPerRound,
                         round % 2 == 0);
    total.ours += p.ours;
    total.theirs += p.theirs;
    total.ours_cpu += p.ours_cpu;
    total.theirs_cpu += p.theirs_cpu;
    total.server_for_ours += p.server_for_ours;
    total.server_for_theirs += p.server_for_theirs;
    if (theirs.messages() != std::size_t((round + 1) * kPerRound)) {
      std::printf("mbsync holds %zu messages\n", theirs.messages());
      agree = false;
    }
  }
  print(total);
  std::printf("our sync's CPU: %.3f ms a message\n", total.ours_cpu * 1000 / (kRounds * kPerRound));

  std::string uids;
  for (int i = 0; i < kFlips; ++i) uids += (i ? "," : "") + std::to_string(1 + i * (kRounds * kPerRound / kFlips));
  // The resyncs repeat (flags set, then cleared, then set again) and keep
  // each side's best: a shared machine's noise only ever adds time.
  // each side's best run, with the CPU of that run.
  const auto best_of = [](Phase a, const Phase& b) {
    if (b.ours < a.ours) {
      a.ours = b.ours;
      a.ours_cpu = b.ours_cpu;
      a.server_for_ours = b.server_for_ours;
    }
    if (b.theirs < a.theirs) {
      a.theirs = b.theirs;
      a.theirs_cpu = b.theirs_cpu;
      a.server_for_theirs = b.server_for_theirs;
    }
    return a;
  };
  Phase flags{fmt::format("{} flags flipped", kFlips), 1e9, 1e9};
  for (int i = 0; i < kRepeats; ++i) {
    dovecot.doveadm(std::string("flags ") + (i % 2 ? "remove" : "add") + " -u " + testing::quote_arg(kUser) +
                    " '\\Flagged' mailbox INBOX uid " + uids);
    settle(dovecot);
    flags = best_of(flags, timed_pair(flags.name, &SyncCounts::flags_changed, kFlips, i % 2 == 0));
  }
  Phase same{"nothing changed", 1e9, 1e9};
  for (int i = 0; i < kRepeats; ++i) same = best_of(same, timed_pair(same.name, &SyncCounts::added, 0, i % 2 == 0));
  std::printf("best of %d:\n", kRepeats);
  print(flags);
  print(same);

  std::printf("\nper round: %.2fx (goal 1.2x)   flags: %.2fx (goal 2x)   no change: %.2fx (goal 2x)\n",
              total.theirs / total.ours, flags.theirs / flags.ours, same.theirs / same.ours);
  if (!agree) std::printf("the two syncs DISAGREE on what they saw\n");
  return agree ? 0 : 1;
}
