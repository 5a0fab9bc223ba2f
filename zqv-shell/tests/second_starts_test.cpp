/*
 * Forks a first copy of the app and floods its hand-over socket from four threads while eight real
 * starts hand themselves over. The child writes what it takes into a pipe, and the parent
 * meanwhile samples the child's open descriptors through /proc. The pipe is read only once the
 * child has ended, so the read comes to an end of file.
 */
#include "zqv-shell/detail/gtk/second_starts.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-shell/detail/handover.hpp"
#include "zqv-shell/detail/instance_guard.hpp"

namespace zqv::shell {
namespace second_starts_test {
namespace {

using std::chrono::milliseconds;

// The first copy in a process of its own, its main loop hearing later
// starts: it writes each start's last argument to `reported`, one a line,
// and ends on SIGTERM.
pid_t start_first_copy(const std::filesystem::path& folder, int reported) {
  // Called before the test starts a thread, since a forked child keeps only the thread that called
  // `fork`. The child leaves through `_exit` on each path, so it never runs on into the rest of
  // the test program.
  const pid_t child = ::fork();
  if (child != 0) return child;
  InstanceClaim claim = claim_instance(folder, SecondStart{{"/bin/quorlin"}, "/"}, milliseconds(5000));
  auto* first = std::get_if<FirstCopy>(&claim);
  // Exit code 3 means no claim or no listener, and 4 further down a failed write to the pipe. The
  // test prints the raw wait status, in which 3 shows as 768.
  if (!first || !first->listener) ::_exit(3);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    // The inner block destroys `starts` before the loop it was served by is released.
    gtk::SecondStarts starts(std::move(first->listener), folder, [reported](const SecondStart& start) {
      const std::string line = start.args.back() + "\n";
      if (::write(reported, line.data(), line.size()) < 0) ::_exit(4);
    });
    // GLib runs this callback from the main loop and not inside the signal handler, so quitting
    // the loop here is allowed.
    g_unix_signal_add(
        SIGTERM,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  ::_exit(0);
}

proc::UniqueFd connect_to(const std::filesystem::path& socket) {
  proc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // Limits a send to one second, and on Linux also a connect that waits for room in a full
  // backlog. A connect that times out gives an empty descriptor, and the flood goes on.
  timeval patience{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Gives 0 when the folder in /proc can't be read, which never raises the maximum the counter
// keeps.
std::size_t descriptors_of(pid_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Ends only when no process holds the write end any more: the test closes its own copy right after
// the fork, and the child's goes when it exits.
std::string read_reports(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The hand-over socket flooded and abused from every side while real later
// starts hand themselves over at the same moment: the first copy takes
// each of them, keeps its descriptors within its cap and lives.
TEST(SecondStarts, AFloodCostsTheFirstCopyNeitherItsDescriptorsNorTheStartsThatCome) {
  constexpr int kFlood = 1000;
  constexpr int kRealStarts = 8;
  test::TempDir dir;
  const std::filesystem::path socket = dir / kInstanceSocketName;
  int reports[2];
  ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
  const pid_t first = start_first_copy(dir.path(), reports[1]);
  ::close(reports[1]);
  // Waits at most 500 times 10 ms, about five seconds, for the child to make its socket.
  for (int waited = 0; !std::filesystem::exists(socket) && waited < 500; ++waited)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(socket));
  const std::size_t quiet = descriptors_of(first);

  // Only one attacking thread adds to this vector, and it is cleared after that thread is joined,
  // so it needs no lock.
  std::vector<proc::UniqueFd> held;
  std::atomic<bool> attacking{true};
  std::vector<std::thread> attacks;
  attacks.emplace_back([&] {  // opened and closed
    // The returned descriptor is a temporary, so each connection is closed before the next one is
    // opened.
    for (int i = 0; i < kFlood; ++i) connect_to(socket);
  });
  attacks.emplace_back([&] {  // held open without a word
    for (int i = 0; i < kFlood; ++i)
      if (proc::UniqueFd fd = connect_to(socket)) held.push_back(std::move(fd));
  });
  attacks.emplace_back([&] {  // slow, then cut off halfway with its side closed
    proc::UniqueFd fd = connect_to(socket);
    const std::string message = encode_handover(SecondStart{{"/bin/quorlin", "slow"}, "/"});
    // One byte every 20 ms, up to half of the message: 100 bytes would mean 50 sends over about a
    // second. `attacking` ends it sooner once the real starts are through.
    for (std::size_t i = 0; attacking && i < message.size() / 2; ++i) {
      if (::send(fd.get(), &message[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    ::shutdown(fd.get(), SHUT_WR);
  });
  attacks.emplace_back([&] {  // more than a start may hold
    for (int i = 0; i < 4; ++i) {
      proc::UniqueFd fd = connect_to(socket);
      // Four sends of half the limit offer twice what a start may hold. A failed send is no test
      // failure; it just moves on to the next connection.
      const std::string lots(kHandoverLimit / 2, 'x');
      for (int chunk = 0; chunk < 4; ++chunk)
        if (::send(fd.get(), lots.data(), lots.size(), MSG_NOSIGNAL) < 0) break;
    }
  });
  std::vector<InstanceClaim> claims(kRealStarts);
  std::vector<std::thread> starts;
  // Each thread writes only its own element, and the vector already has its full size, so no lock
  // is needed. `i` is captured by value because the loop goes on changing it.
  for (int i = 0; i < kRealStarts; ++i) {
    starts.emplace_back([&, i] {
      claims[i] = claim_instance(dir.path(), SecondStart{{"/bin/quorlin", "real " + std::to_string(i)}, "/"},
                                 milliseconds(20000));
    });
  }
  // Written by the counter thread alone and read after it is joined, so it needs no atomic.
  // Samples are about a millisecond or more apart, and a shorter peak can slip between them.
  std::size_t most = quiet;
  std::atomic<bool> counting{true};
  std::thread counter([&] {
    for (; counting; std::this_thread::sleep_for(milliseconds(1))) most = std::max(most, descriptors_of(first));
  });
  // The real starts are joined first, so the slow sender isn't told to stop while one of them is
  // still handing itself over. The other attacks run through their fixed counts.
  for (std::thread& start : starts) start.join();
  attacking = false;
  for (std::thread& attack : attacks) attack.join();
  counting = false;
  counter.join();
  held.clear();

  for (int i = 0; i < kRealStarts; ++i) {
    const auto* refused = std::get_if<StartRefusal>(&claims[i]);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(claims[i]))
        << "start " << i << ": " << (refused ? refused->detail : "");
  }
  // Measured against the quiet count because the child holds descriptors of its own from the
  // beginning, such as its listener and the inherited pipe.
  EXPECT_LE(most, quiet + gtk::SecondStarts::kMostWaiting + 4) << "quiet it holds " << quiet;
  // Still there after all of it, and still taking starts.
  InstanceClaim after = claim_instance(dir.path(), SecondStart{{"/bin/quorlin", "after"}, "/"}, milliseconds(20000));
  EXPECT_TRUE(std::holds_alternative<HandedOver>(after));

  ::kill(first, SIGTERM);
  int status = 0;
  // Reaped before the pipe is read: by then the child's write end is closed and its reports are
  // complete.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first copy ended with " << status;
  const std::string reported = read_reports(reports[0]);
  ::close(reports[0]);
  for (int i = 0; i < kRealStarts; ++i)
    EXPECT_NE(reported.find("real " + std::to_string(i) + "\n"), std::string::npos) << reported;
  EXPECT_NE(reported.find("after\n"), std::string::npos);
  // The half-sent message must not be taken for a start, even though its sender closed its side in
  // an orderly way.
  EXPECT_EQ(reported.find("slow"), std::string::npos);
}

}  // namespace
}  // namespace second_starts_test
}  // namespace zqv::shell
