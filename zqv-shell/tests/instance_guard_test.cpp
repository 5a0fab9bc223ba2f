/*
 * Checks how starts that share one data folder settle on a single running copy. A claim ends in
 * one of three ways: the caller becomes the first copy and holds the folder's lock, its start is
 * handed over to the copy already there, or it is refused with a reason. The tests play the other
 * side themselves, either with a real first copy whose socket take_one serves, or by holding the
 * lock or the socket path directly. The message format and its size limit are tested last, without
 * a claim.
 */
#include "zqv-shell/detail/instance_guard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-shell/detail/handover.hpp"

namespace zqv::shell {
namespace instance_guard_test {
namespace {

using std::chrono::milliseconds;

// The arguments are ones that careless splitting or trimming would damage: an empty one, one with
// a space, one with a line break and one outside ASCII.
const SecondStart kStart{{"/opt/quorlin/quorlin", "", "two words", "line\nbreak", "한국어", "--hidden"},
                         "/home/u/작업"};

// The first copy's side of one hand-over, as the main loop does it.
Result<SecondStart> take_one(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  // Each wait is limited to ten seconds, so a hand-over that goes wrong fails the test and doesn't
  // hang it.
  if (::poll(&waiting, 1, 10000) != 1) return fail("nobody connected");
  ZQV_TRY(std::optional<Waiting> taken, accept_handover(listener));
  if (!taken) return fail("no connection after all");
  // The reason is passed on as the error's message, which the test with another user reads.
  if (!taken->refused.empty()) return fail(taken->refused);
  // Points into `taken`, which keeps the connection open until the answer has been sent.
  proc::UniqueFd* connection = &taken->connection;
  HandoverReading reading;
  for (;;) {
    pollfd readable{connection->get(), POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) return fail("the start never came");
    // A stream socket keeps no message boundaries, so one read may bring only a part; `reading`
    // collects the parts until the start is complete.
    const HandoverReading::Step step = reading.read_from(connection->get());
    if (step == HandoverReading::Step::more) continue;
    if (step != HandoverReading::Step::complete) return fail("the start couldn't be read");
    ZQV_TRY(SecondStart start, decode_handover(reading.message()));
    // Sent only once the message has been decoded, because the claim on the other end waits for
    // this answer before it counts as handed over.
    answer_taken(connection->get());
    return start;
  }
}

FirstCopy first_copy(const std::filesystem::path& folder) {
  InstanceClaim claim = claim_instance(folder, kStart, milliseconds(5000));
  // Throws because gtest's ASSERT macros need a function that returns void. The caller must keep
  // the result for as long as the folder should count as taken, since the lock is released with
  // it.
  if (!std::holds_alternative<FirstCopy>(claim)) throw std::runtime_error("no first copy");
  return std::get<FirstCopy>(std::move(claim));
}

// How a claim was refused; a refusal of kind `none_expected` when it wasn't.
StartRefusal refusal_of(const InstanceClaim& claim) {
  if (const auto* refused = std::get_if<StartRefusal>(&claim)) return *refused;
  // This kind is also a real refusal's, so a test that expects no_answer has to check first that
  // the claim holds a StartRefusal.
  return StartRefusal{StartRefusal::Kind::no_answer, {}, "the claim wasn't refused"};
}

// A listening socket at `path`, or only its file when `listening` is false.
proc::UniqueFd socket_at(const std::filesystem::path& path, bool listening) {
  proc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte stays zero from the initialisation, so the path is always terminated. A longer
  // path would be cut, so callers need a folder with a short one.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // Without listen the file exists but connecting to it fails, as with the file a dead process
  // leaves behind.
  if (listening && ::listen(fd.get(), 4) != 0) return {};
  return fd;
}

void expect_handed_over_to(const std::filesystem::path& folder, int listener) {
  // The claim blocks until it is answered, so the first copy's side runs on another thread. Either
  // may get going first, because the socket is already listening and a connection waits in its
  // queue.
  auto taken = std::async(std::launch::async, [listener] { return take_one(listener); });
  InstanceClaim later = claim_instance(folder, kStart, milliseconds(5000));
  EXPECT_TRUE(std::holds_alternative<HandedOver>(later)) << refusal_of(later).detail;
  Result<SecondStart> start = taken.get();
  ASSERT_TRUE(start) << start.error().message();
  EXPECT_EQ(start->args, kStart.args);
  EXPECT_EQ(start->cwd, kStart.cwd);
}

TEST(InstanceGuard, ALaterStartHandsItsWholeStartToTheFirstCopy) {
  test::TempDir dir;
  const std::filesystem::path folder = dir / "data" / "app";  // made by the first start
  FirstCopy first = first_copy(folder);
  expect_handed_over_to(folder, first.listener.get());
}

TEST(InstanceGuard, AFolderWhosePathIsTooLongForASocketAddressStillWorks) {
  test::TempDir dir;
  // The two names alone take the path past 120 characters, more than the 108 bytes a socket
  // address has for it on Linux.
  const std::filesystem::path folder = dir / std::string(60, 'a') / std::string(60, 'b');
  FirstCopy first = first_copy(folder);
  expect_handed_over_to(folder, first.listener.get());
}

TEST(InstanceGuard, TheSocketOfACrashedCopyGoesWithTheNextFirstStart) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path();
  // The crashed copy's lock went with it; its socket file stayed.
  { proc::UniqueFd stale = socket_at(folder / kInstanceSocketName, false); }
  // Closing a bound Unix socket doesn't remove its file, and the test depends on that.
  ASSERT_TRUE(std::filesystem::exists(folder / kInstanceSocketName));
  FirstCopy first = first_copy(folder);
  expect_handed_over_to(folder, first.listener.get());
}

TEST(InstanceGuard, ACopyThatEndsMeanwhileLeavesTheFolderToTheLaterStart) {
  test::TempDir dir;
  // A lock held without a socket plays a copy that is on its way out: the folder is taken, but
  // nobody is there to take a start.
  Result<std::optional<zqv::fs::FileLock>> ending = zqv::fs::try_lock_file(dir / kInstanceLockName);
  ASSERT_TRUE(ending && *ending);
  std::thread ends([&ending] {
    // Normally long enough for the claim to meet the held lock first, and far below its ten
    // seconds. The claim must therefore try the lock again and not settle for one attempt.
    std::this_thread::sleep_for(milliseconds(300));
    ending->reset();
  });
  InstanceClaim later = claim_instance(dir.path(), kStart, milliseconds(10000));
  ends.join();
  EXPECT_TRUE(std::holds_alternative<FirstCopy>(later)) << refusal_of(later).detail;
}

TEST(InstanceGuard, AStartThatNobodyTakesEndsWithTheReason) {
  struct Case {
    const char* holder;
    bool listening;
    const char* reason;
  };
  const Case cases[] = {
      {"holds the lock but has no socket", false, "nothing took it on "},
      {"listens but never answers", true, "it didn't answer in time"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    Result<std::optional<zqv::fs::FileLock>> holder = zqv::fs::try_lock_file(dir / kInstanceLockName);
    ASSERT_TRUE(holder && *holder);
    // The system completes connections to a listening socket before anyone accepts them, so in the
    // second case the claim connects and then waits out its 400 ms. In the first there is nothing
    // to connect to. Both end as no_answer and differ in the reason.
    proc::UniqueFd silent = c.listening ? socket_at(dir / kInstanceSocketName, true) : proc::UniqueFd();
    InstanceClaim later = claim_instance(dir.path(), kStart, milliseconds(400));
    ASSERT_TRUE(std::holds_alternative<StartRefusal>(later)) << c.holder;
    const StartRefusal refused = refusal_of(later);
    EXPECT_EQ(refused.kind, StartRefusal::Kind::no_answer) << c.holder;
    EXPECT_NE(refused.detail.find(c.reason), std::string::npos) << c.holder << ": " << refused.detail;
  }
}

TEST(InstanceGuard, AStartThatCantLockTheFolderRunsNothingAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path&)> folder;  // made in the temporary folder
    StartRefusal::Kind kind;
    // The path the refusal has to name: the obstacle itself for in_the_way, the data folder for
    // unguarded.
    std::function<std::filesystem::path(const std::filesystem::path&)> named;
  };
  const Case cases[] = {
      {"a folder where the lock belongs",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / "app" / kInstanceLockName);
         return dir / "app";
       },
       StartRefusal::Kind::in_the_way,
       [](const std::filesystem::path& dir) { return dir / "app" / kInstanceLockName; }},
      {"a data folder that can't be made",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "file") << "not a folder";
         return dir / "file" / "app";
       },
       StartRefusal::Kind::unguarded, [](const std::filesystem::path& dir) { return dir / "file" / "app"; }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::filesystem::path folder = c.folder(dir.path());
    // Every start: none runs beside another.
    for (int start = 0; start < 2; ++start) {
      // refusal_of returns a copy, so the refusal stays valid after the temporary claim is gone.
      const StartRefusal refused = refusal_of(claim_instance(folder, kStart, milliseconds(400)));
      EXPECT_EQ(refused.kind, c.kind) << c.what << ": " << refused.detail;
      EXPECT_EQ(refused.path, c.named(dir.path())) << c.what;
      EXPECT_NE(refusal_line(refused, folder).find(c.named(dir.path()).string()), std::string::npos) << c.what;
    }
  }
}

TEST(InstanceGuard, AFolderWhereTheSocketBelongsKeepsTheLockAndLaterStartsNameIt) {
  test::TempDir dir;
  const std::filesystem::path socket = dir / kInstanceSocketName;
  std::filesystem::create_directory(socket);
  InstanceClaim first = claim_instance(dir.path(), kStart, milliseconds(400));
  ASSERT_TRUE(std::holds_alternative<FirstCopy>(first)) << refusal_of(first).detail;
  // A blocked socket path doesn't cost the copy its lock: it still runs as the first one, with an
  // empty listener and the reason in `unreachable`.
  EXPECT_FALSE(std::get<FirstCopy>(first).listener);
  EXPECT_NE(std::get<FirstCopy>(first).unreachable.find(socket.string()), std::string::npos)
      << std::get<FirstCopy>(first).unreachable;

  // `first` still holds the lock, so this start can't become the first copy and runs into the
  // folder at the socket's path.
  const StartRefusal later = refusal_of(claim_instance(dir.path(), kStart, milliseconds(5000)));
  EXPECT_EQ(later.kind, StartRefusal::Kind::in_the_way) << later.detail;
  EXPECT_EQ(later.path, socket);
  EXPECT_NE(refusal_line(later, dir.path()).find(socket.string()), std::string::npos);
}

TEST(InstanceGuard, AStartTooLongToHandOverIsToldSoAndTheFirstCopyHearsNothing) {
  test::TempDir dir;
  FirstCopy first = first_copy(dir.path());
  SecondStart start = kStart;
  // Adds eight times 120 KiB, 960 KiB in all, which must stay above the longest start that can be
  // handed over. Each argument is below the 128 KiB Linux allows for one, so a real start could
  // look like this.
  start.args.insert(start.args.end(), 8, std::string(120 * 1024, 'y'));
  const StartRefusal refused = refusal_of(claim_instance(dir.path(), start, milliseconds(5000)));
  EXPECT_EQ(refused.kind, StartRefusal::Kind::too_long) << refused.detail;
  const std::string line = refusal_line(refused, dir.path());
  EXPECT_NE(line.find("too long"), std::string::npos) << line;
  // Ending the first copy wouldn't make the start any shorter, so the line must not suggest it.
  EXPECT_EQ(line.find("end that copy"), std::string::npos) << line;
  // No waiting is needed: the claim has returned, so a connection it made would already be in the
  // queue.
  pollfd waiting{first.listener.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the start was sent";
}

// Runs `work` in a child process of another user; the child's pid.
pid_t as_other_user(const std::function<void()>& work) {
  const pid_t child = ::fork();
  // The child must never return from here, or it would go on running the tests and clean up the
  // parent's temporary folder; _exit also skips exit handlers.
  if (child == 0) {
    // The group has to change first, because a process that has given up root may no longer change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    work();
    ::_exit(0);
  }
  return child;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceGuard, NeitherEndTalksToAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  // Lets the other user reach the folder and, in the second half, make a socket of its own there.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::filesystem::path socket = dir / kInstanceSocketName;

  // Another user's start reaches the first copy's socket: it is refused.
  {
    FirstCopy first = first_copy(dir.path());
    // With the file's permissions out of the way, the refusal has to come from checking who
    // connected and not from a failed connect.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    const pid_t child = as_other_user([&socket] {
      proc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
      // A well-formed start, so the sender's user is the only ground for refusing it.
      const std::string message = encode_handover(kStart);
      if (::write(fd.get(), message.data(), message.size()) < 0) ::_exit(5);
      ::pause();
    });
    Result<SecondStart> taken = take_one(first.listener.get());
    end_child(child);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message().find("refused a start handed over by another user (uid 65534)"),
              std::string::npos)
        << taken.error().message();
  }

  // Another user listens where the holder's socket should be: nothing is sent to it.
  Result<std::optional<zqv::fs::FileLock>> holder = zqv::fs::try_lock_file(dir / kInstanceLockName);
  // The lock is free again because the first copy ended with its scope.
  ASSERT_TRUE(holder && *holder);
  ::unlink(socket.c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = as_other_user([&socket, &ready] {
    proc::UniqueFd listening = socket_at(socket, true);
    if (!listening) ::_exit(4);
    if (::write(ready[1], "x", 1) != 1) ::_exit(5);
    ::pause();
  });
  char byte = 0;
  // Blocks until the other user's socket is listening. A claim made earlier could find no socket
  // there and be refused for another reason.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  InstanceClaim later = claim_instance(dir.path(), kStart, milliseconds(2000));
  end_child(child);
  ASSERT_TRUE(std::holds_alternative<StartRefusal>(later));
  EXPECT_EQ(refusal_of(later).kind, StartRefusal::Kind::in_the_way);
  EXPECT_NE(refusal_of(later).detail.find("is another user's"), std::string::npos) << refusal_of(later).detail;
}

TEST(Handover, MessagesThatAreNoStartAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    bool start;
  };
  // A message is the working folder and then the arguments, each ended by a zero byte, with at
  // least one argument. The s suffix keeps the embedded zero bytes, where a plain C string would
  // stop at the first.
  const Case cases[] = {
      {""s, false},
      {"/home/u"s, false},             // cut short
      {"/home/u\0"s, false},           // no program
      {"/home/u\0/bin/q"s, false},     // the last argument cut short
      {"\0/bin/q\0"s, true},           // no working folder is still a start
      {"/home/u\0/bin/q\0\0"s, true},  // an empty argument
  };
  for (const Case& c : cases) EXPECT_EQ(decode_handover(c.message).ok(), c.start) << testing::PrintToString(c.message);
}

TEST(Handover, AReadingStopsAtTheLimit) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  proc::UniqueFd mine(pair[0]), peer(pair[1]);
  HandoverReading reading;
  // Nothing has been sent yet; the non-blocking socket makes this return at once.
  EXPECT_EQ(reading.read_from(mine.get()), HandoverReading::Step::more);
  const std::string chunk(64 * 1024, 'x');
  HandoverReading::Step step = HandoverReading::Step::more;
  // Both ends run on one thread, so each write must fit in the socket's buffer whole, and the read
  // after it makes room for the next. The loop sends just past kHandoverLimit, so a reading
  // without a limit would end on `more` and fail below.
  for (std::size_t sent = 0; sent <= kHandoverLimit && step == HandoverReading::Step::more; sent += chunk.size()) {
    ASSERT_EQ(::write(peer.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    step = reading.read_from(mine.get());
  }
  EXPECT_EQ(step, HandoverReading::Step::too_long);
  EXPECT_LE(reading.message().size(), kHandoverLimit);
}

}  // namespace
}  // namespace instance_guard_test
}  // namespace zqv::shell
