/*
 * Starts real processes through spawn() and checks their output, their exit status and what
 * becomes of them. A typical test fills in a Command, starts it on the fixture's io_context, takes
 * the pipe ends it asked for and runs coroutines to their end with block_on. No background thread
 * runs that io_context, so asynchronous work moves on only inside block_on or run_one. Where a
 * process must be watched after its Child is gone, a PidFd opened beforehand does it.
 */
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/inherited.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/proc/find_program.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/proc/pidfd.hpp"
#include "zqv-core/proc/tail.hpp"

namespace zqv::proc {
namespace {

using namespace std::chrono_literals;
using async::block_on;
using async::Task;

// Words a test appends to args later become the script's $0, $1 and so on, as sh -c defines.
Command shell(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

Command sleeper() { return Command{.program = "sleep", .args = {"60"}}; }

// All lines until end of stream; a failure is kept as "!" + its message.
Task<std::vector<std::string>> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) {
      lines.push_back("!" + line.error().message());
      // Reading resumes after an error, so the reader has to move past the line that failed or
      // this loop never ends.
      continue;
    }
    // An empty line is a present optional holding "", so only an absent one ends the loop.
    if (!*line) co_return lines;
    lines.push_back(**line);
  }
}

// Polls until `done` holds or a few seconds pass.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Reaped means gone for good: not even a zombie answers signal 0.
bool reaped(const PidFd& process) { return process.has_exited() && !process.send_signal(0); }

class ChildTest : public ::testing::Test {
 protected:
  Child start(Command command) {
    auto child = spawn(command, io.get_executor());
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a Child can't do.
    EXPECT_TRUE(child) << child.error().full_text();
    return std::move(child).value();
  }

  std::vector<std::string> lines_of(Child& child, LineLimits limits = {}) {
    LineReader reader(*child.take_stdout(), limits);
    return block_on(io, read_all(reader));
  }

  ExitStatus wait(Child& child) {
    auto status = block_on(io, child.wait());
    EXPECT_TRUE(status) << status.error().full_text();
    return status.value_or(ExitStatus{});
  }

  asio::io_context io;
};

TEST_F(ChildTest, ReadsStdoutLinesAndTheExitCode) {
  // The carriage return is dropped with its newline, the empty line is kept, and "three" counts as
  // a line though no newline ends it.
  auto cmd = shell("printf 'one\\ntwo\\r\\n\\nthree'; exit 3");
  cmd.out = Stdio::Pipe;
  Child child = start(cmd);
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(wait(child), (ExitStatus{.code = 3}));
  EXPECT_EQ(wait(child), (ExitStatus{.code = 3})) << "waiting again gives the same status";
}

TEST_F(ChildTest, AnOverlongLineIsCutOrFailedAndReadingGoesOn) {
  // 200000 bytes on one line: far more than a pipe holds, so the child only
  // gets to "after" if the reader keeps draining.
  auto cmd = shell("head -c 200000 /dev/zero | tr '\\0' x; echo; echo after");
  cmd.out = Stdio::Pipe;

  Child cut = start(cmd);
  // Keeps the first 1000 of the 200000 bytes and drops the other 199000, so two lines come out,
  // not 200.
  auto lines = lines_of(cut, {.max_line = 1000, .long_lines = LongLines::Cut});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(1000, 'x'));
  EXPECT_EQ(lines[1], "after");

  Child failed = start(cmd);
  lines = lines_of(failed, {.max_line = 1000, .long_lines = LongLines::Fail});
  // The long line gives one error in all, marked with ! by read_all, and the next line is read as
  // usual.
  EXPECT_EQ(lines, (std::vector<std::string>{"!line longer than 1000 bytes", "after"}));
  EXPECT_TRUE(wait(failed).success());
}

TEST_F(ChildTest, StderrTailKeepsTheLastBytesWhileEverythingIsDrained) {
  auto cmd = shell("head -c 10000 /dev/zero | tr '\\0' a >&2; printf END >&2");
  cmd.err = Stdio::Pipe;
  Child child = start(cmd);
  std::size_t seen = 0;
  std::string tail =
      block_on(io, drain_tail(*child.take_stderr(), 4096, [&](std::string_view chunk) { seen += chunk.size(); }));
  // 10000 times a plus the 3 bytes of END went by; the 4096 kept are therefore 4096 - 3 = 4093 a's
  // and END.
  EXPECT_EQ(seen, 10003u);
  EXPECT_EQ(tail, std::string(4093, 'a') + "END");
  EXPECT_TRUE(wait(child).success());
}

TEST_F(ChildTest, ReportsHowTheProcessEnded) {
  // $$ is the shell's own pid, so the kill scripts end the very process that is waited for, before
  // it can exit with a code.
  struct Case {
    const char* script;
    ExitStatus status;
    const char* text;
  } cases[] = {
      {"exit 0", {.code = 0}, "exit code 0"},
      {"exit 42", {.code = 42}, "exit code 42"},
      {"kill -TERM $$", {.signal = SIGTERM}, "signal 15 (SIGTERM)"},
      {"kill -KILL $$", {.signal = SIGKILL}, "signal 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    Child child = start(shell(c.script));
    ExitStatus status = wait(child);
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(status.describe(), c.text);
  }
}

TEST_F(ChildTest, PassesArgumentsEnvironmentAndWorkingFolder) {
  // ${ZQV_T_GONE-unset} gives "unset" only when the variable is absent; an empty one would print
  // nothing, so removing is told apart from blanking.
  auto cmd = shell("printf '%s|%s|%s|%s\\n' \"$1\" \"$ZQV_T_SET\" \"${ZQV_T_GONE-unset}\" \"$(pwd)\"");
  cmd.args.push_back("sh");         // $0
  cmd.args.push_back("two words");  // $1, one argument
  cmd.env_remove.push_back("ZQV_T_GONE");
  cmd.env.emplace_back("ZQV_T_SET", "first");
  cmd.env.emplace_back("ZQV_T_SET", "second");
  cmd.cwd = "/";
  cmd.out = Stdio::Pipe;
  ::setenv("ZQV_T_GONE", "inherited", 1);
  Child child = start(cmd);
  ::unsetenv("ZQV_T_GONE");
  EXPECT_EQ(lines_of(child), std::vector<std::string>{"two words|second|unset|/"});

  // Runs env directly, as a shell could add variables of its own such as PWD to the emptied
  // environment.
  auto bare = Command{.program = "/usr/bin/env", .clear_env = true, .env = {{"ONLY", "this"}}};
  bare.out = Stdio::Pipe;
  Child env = start(bare);
  EXPECT_EQ(lines_of(env), std::vector<std::string>{"ONLY=this"});
}

TEST_F(ChildTest, AKeptVariableReachesChildrenAsItWasWhenKept) {
  // One kept while set, one kept while unset; both changed afterwards.
  ::setenv("ZQV_T_KEPT", "started", 1);
  ::unsetenv("ZQV_T_KEPT_UNSET");
  keep_for_children("ZQV_T_KEPT");
  // Keeping an unset variable records its absence: the child sees it as unset although it is set
  // here by then.
  keep_for_children("ZQV_T_KEPT_UNSET");
  ::setenv("ZQV_T_KEPT", "changed", 1);
  ::setenv("ZQV_T_KEPT_UNSET", "changed", 1);
  keep_for_children("ZQV_T_KEPT");  // a second keep doesn't take the new value
  auto cmd = shell("printf '%s|%s\\n' \"$ZQV_T_KEPT\" \"${ZQV_T_KEPT_UNSET-unset}\"");
  cmd.out = Stdio::Pipe;
  Child child = start(cmd);
  EXPECT_EQ(lines_of(child), std::vector<std::string>{"started|unset"});
  // What the command sets itself still wins.
  cmd.env.emplace_back("ZQV_T_KEPT", "own");
  Child own = start(cmd);
  EXPECT_EQ(lines_of(own), std::vector<std::string>{"own|unset"});
  EXPECT_STREQ(std::getenv("ZQV_T_KEPT"), "changed");
  ::unsetenv("ZQV_T_KEPT");
  ::unsetenv("ZQV_T_KEPT_UNSET");
}

// Holds references across its suspensions, so the reader and the vector must live until it has
// finished.
Task<void> collect_lines(LineReader& reader, std::vector<std::string>& lines) { lines = co_await read_all(reader); }

TEST_F(ChildTest, WritesStdinInOrderAndClosingEndsTheChildsInput) {
  auto cmd = Command{.program = "cat"};  // found on PATH
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  Child child = start(cmd);
  StdinWriter input = *child.take_stdin();
  LineReader reader(*child.take_stdout());
  std::vector<std::string> lines;
  bool read_all_done = false;
  // More than a pipe holds: the write only completes while cat's output is read.
  asio::co_spawn(io, collect_lines(reader, lines), [&](std::exception_ptr) { read_all_done = true; });

  // send() isn't awaited; its bytes still have to come out before those of the write() that
  // follows.
  EXPECT_TRUE(input.send("first\n"));
  auto written = block_on(io, input.write(std::string(200000, 'y') + "\nlast\n"));
  EXPECT_TRUE(written) << written.error().message();
  // cat exits only at the end of its input, and only then does its output end and collect_lines
  // return.
  input.close();
  EXPECT_FALSE(input.send("too late\n"));
  // run_one() gives 0 once the io_context has nothing left to run, which ends the loop even if the
  // reader never finished.
  while (!read_all_done && io.run_one() > 0) {
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1].size(), 200000u);
  EXPECT_EQ(lines[2], "last");
  EXPECT_TRUE(wait(child).success()) << "cat saw the end of its input";
}

TEST_F(ChildTest, WritingToAChildThatIsGoneFailsWithoutHarm) {
  auto cmd = shell("exit 0");
  cmd.in = Stdio::Pipe;
  Child child = start(cmd);
  // The shell must be gone first: while it lives, the pipe would take this short text and the
  // write would succeed.
  wait(child);
  StdinWriter input = *child.take_stdin();
  auto written = block_on(io, input.write("nobody reads this\n"));
  ASSERT_FALSE(written);
  // The broken pipe comes back as an error; SIGPIPE with its default action would have ended the
  // whole test program.
  EXPECT_NE(written.error().message().find("Broken pipe"), std::string::npos) << written.error().message();
  EXPECT_FALSE(input.send("more"));
}

TEST_F(ChildTest, MissingProgramsAreNamedInTheError) {
  auto missing = spawn(Command{.program = "zqv-no-such-program"}, io.get_executor());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "program not found: zqv-no-such-program");
  EXPECT_FALSE(spawn(Command{.program = "/nonexistent/prog"}, io.get_executor()));
  EXPECT_FALSE(find_program("sh", {"/nonexistent"}));
  EXPECT_FALSE(find_program("/tmp")) << "a folder is not a program";
  auto sh = find_program("sh", {"/nonexistent", "/bin"});
  ASSERT_TRUE(sh);
  EXPECT_EQ(*sh, "/bin/sh");
  // Empty entries are dropped, not read as the current folder as a shell would.
  EXPECT_EQ(split_search_path(":/a::/b:"), (std::vector<std::filesystem::path>{"/a", "/b"}));
}

TEST_F(ChildTest, RefusesWordsThatCannotReachTheChildIntact) {
  // The environment is passed as NUL-ended NAME=value texts: A=B with value x would arrive as A
  // with value B=x, and a NUL would cut the rest off. The explicit length 3 keeps the NUL inside
  // the std::string.
  struct Case {
    const char* what;
    Command command;
  } cases[] = {
      {"name with =", {.program = "true", .env = {{"A=B", "x"}}}},
      {"empty name", {.program = "true", .env = {{"", "x"}}}},
      {"NUL in a value", {.program = "true", .env = {{"A", std::string("x\0y", 3)}}}},
      {"NUL in an argument", {.program = "true", .args = {std::string("a\0b", 3)}}},
  };
  for (auto& c : cases) EXPECT_FALSE(spawn(c.command, io.get_executor())) << c.what;
}

TEST_F(ChildTest, ADroppedChildIsKilledAndReaped) {
  // The Child is destroyed when the lambda returns; the PidFd, opened while it lived, still refers
  // to that same process.
  auto process = [&] {
    Child child = start(sleeper());
    auto handle = PidFd::open(child.id());
    EXPECT_TRUE(handle);
    return std::move(handle).value();
  }();
  // Polling doesn't run io, so killing and reaping have to work without it.
  EXPECT_TRUE(eventually([&] { return reaped(process); }));
}

TEST_F(ChildTest, ADroppedChildLeftRunningIsReapedWhenItEnds) {
  auto cmd = shell("sleep 0.5");
  cmd.kill_on_drop = false;
  auto process = [&] {
    Child child = start(cmd);
    auto handle = PidFd::open(child.id());
    EXPECT_TRUE(handle);
    return std::move(handle).value();
  }();
  EXPECT_FALSE(process.has_exited()) << "not killed";
  EXPECT_TRUE(eventually([&] { return reaped(process); }));
}

TEST_F(ChildTest, AChildStartedFromAShortLivedThreadOutlivesThatThread) {
  std::optional<Child> child;
  std::thread([&] { child.emplace(start(sleeper())); }).join();
  ASSERT_TRUE(child);
  auto process = PidFd::open(child->id());
  ASSERT_TRUE(process);
  // The kernel's parent-death signal goes by the thread that created the child, not by the
  // process. The pause gives such a death time to show.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process->has_exited()) << "the child died with the thread that asked for it";
}

TEST_F(ChildTest, StopEscalatesToKillWhenTermIsIgnored) {
  Child polite = start(sleeper());
  auto ended = block_on(io, polite.stop(10s));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGTERM);

  // The script says "ready" once its trap is set, so the TERM surely meets it.
  auto cmd = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
  cmd.out = Stdio::Pipe;
  Child stubborn = start(cmd);
  LineReader out(*stubborn.take_stdout());
  ASSERT_EQ(block_on(io, out.next()).value(), "ready");
  ended = block_on(io, stubborn.stop(50ms));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGKILL);
  EXPECT_TRUE(stubborn.kill()) << "signalling a reaped child is harmless";
}

TEST_F(ChildTest, WaitingCanTimeOutAndResume) {
  Child child = start(sleeper());
  // Giving up on a wait must neither end the child nor lose its status: the later wait still has
  // to report the SIGKILL.
  EXPECT_FALSE(block_on(io, async::with_timeout(child.wait(), 10ms)).has_value());
  ASSERT_TRUE(child.kill());
  EXPECT_EQ(wait(child).signal, SIGKILL);
}

// The process group and the session of a process, from /proc/<pid>/stat.
std::pair<int, int> group_and_session(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or ')', so the fields are read from after the
  // last one: "42 (a) b) S 7 42 40" leaves state S, parent 7, group 42, session 40. If the file
  // can't be read, rfind gives npos, npos + 1 wraps to 0, and the result is {0, 0}.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  char state = 0;
  int parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return {group, session};
}

// A child in a session of its own takes along what it left running, even a
// grandchild in a process group of its own (as the agent starts its tool
// servers), whether it ends by itself, is stopped or is dropped.
TEST_F(ChildTest, AChildInASessionOfItsOwnTakesWhatItLeftRunningAlong) {
  using End = std::function<void(std::optional<Child>&, StdinWriter&)>;
  const std::vector<std::pair<const char*, End>> ends = {
      {"ends by itself",
       [&](std::optional<Child>& child, StdinWriter& in) {
         in.close();
         EXPECT_EQ(wait(*child).code, 0);
       }},
      {"is stopped", [&](std::optional<Child>& child, StdinWriter&) { EXPECT_TRUE(block_on(io, child->stop(10s))); }},
      {"is dropped", [](std::optional<Child>& child, StdinWriter&) { child.reset(); }},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    // The sleep gets a process group of its own; its parent ends when its input does.
    Command cmd{.program = "python3",
                .args = {"-c",
                         "import subprocess, sys\n"
                         "p = subprocess.Popen(['sleep', '60'], process_group=0)\n"
                         "print(p.pid, flush=True)\n"
                         "sys.stdin.read()\n"}};
    cmd.in = cmd.out = Stdio::Pipe;
    cmd.own_session = true;
    std::optional<Child> child = start(cmd);
    StdinWriter in = *child->take_stdin();
    LineReader out(*child->take_stdout());
    const auto line = block_on(io, out.next());
    ASSERT_TRUE(line && *line);
    auto grandchild = PidFd::open(std::stoi(**line));
    ASSERT_TRUE(grandchild);
    const auto [group, session] = group_and_session(grandchild->pid());
    // The child leads its session, so the session's id is the child's pid. The grandchild's own
    // group means a signal to the child's group would miss it.
    EXPECT_EQ(session, child->id());
    EXPECT_NE(group, child->id());

    end(child, in);
    // The grandchild isn't our direct child, so only its end is checked and not its reaping.
    EXPECT_TRUE(eventually([&] { return grandchild->has_exited(); })) << grandchild->pid() << " was left running";
    (void)grandchild->send_signal(SIGKILL);
  }
}

TEST_F(ChildTest, PidFdInspectsALiveProcessAndRefusesAnEndedOne) {
  // The start returns once the child has let go of our memory, a moment
  // before the kernel names its new program: the line it prints proves the
  // shell runs.
  auto cmd = shell("echo ready; while :; do sleep 1; done");
  cmd.out = Stdio::Pipe;
  Child child = start(cmd);
  LineReader out(*child.take_stdout());
  ASSERT_EQ(block_on(io, out.next()).value(), "ready");
  auto live = PidFd::open(child.id());
  ASSERT_TRUE(live);
  auto exe = live->executable();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(*exe, std::filesystem::canonical("/bin/sh"));
  EXPECT_FALSE(live->has_exited());

  ASSERT_TRUE(live->send_signal(SIGKILL));
  // Reaping frees the pid; the handle opened earlier then reports an ended process and a fresh
  // open finds none.
  wait(child);
  EXPECT_TRUE(live->has_exited());
  auto signalled = live->send_signal(SIGTERM);
  ASSERT_FALSE(signalled);
  EXPECT_EQ(signalled.error().message(), "process " + std::to_string(child.id()) + " has ended");
  EXPECT_FALSE(live->executable());

  auto gone = PidFd::open(child.id());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "no process with id " + std::to_string(child.id()));
  EXPECT_FALSE(PidFd::open(0));
}

}  // namespace
}  // namespace zqv::proc
