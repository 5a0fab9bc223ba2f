#include "zqv-core/proc/forked.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zqv::proc {
namespace {

using namespace std::chrono_literals;
using Kind = ForkedEnd::Kind;

ForkedOptions options(std::optional<std::chrono::nanoseconds> time_limit, std::optional<std::uint64_t> address_space,
                      bool quiet) {
  ForkedOptions o;
  o.time_limit = time_limit;
  o.address_space = address_space;
  o.quiet = quiet;
  return o;
}

TEST(Forked, AnswersTimeOutsAndStops) {
  int touched = 0;
  ForkedEnd answered = run_forked([&] {
    touched = 1;  // the child's copy only
    return std::string("fine\0bytes", 10);
  });
  EXPECT_EQ(answered.kind, Kind::answered);
  EXPECT_EQ(answered.answer, std::string("fine\0bytes", 10));
  EXPECT_EQ(touched, 0);

  // An answer far larger than a pipe's buffer arrives whole.
  ForkedEnd big = run_forked([] { return std::string(5 << 20, 'x'); }, options(10s, std::nullopt, false));
  EXPECT_EQ(big.kind, Kind::answered);
  EXPECT_EQ(big.answer.size(), std::size_t{5} << 20);

  const auto started = std::chrono::steady_clock::now();
  ForkedEnd slow = run_forked(
      []() -> std::string {
        for (volatile bool spin = true; spin;) {
        }
        return {};
      },
      options(300ms, std::nullopt, true));
  EXPECT_EQ(slow.kind, Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  EXPECT_EQ(run_forked([]() -> std::string { std::abort(); }, options(std::nullopt, std::nullopt, true)).kind,
            Kind::stopped);
  EXPECT_EQ(run_forked([]() -> std::string { throw 1; }).kind, Kind::stopped);
  EXPECT_EQ(run_forked([]() -> std::string {
              ::raise(SIGKILL);
              return "never";
            }).kind,
            Kind::stopped);
  ForkedEnd capped = run_forked([] { return std::string(std::size_t{1} << 30, 'x').substr(0, 1); },
                                options(std::nullopt, std::uint64_t{512} << 20, false));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(capped.kind, Kind::stopped);
#endif
}

TEST(Forked, AChildMayCloseWhatItInherited) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto open_fds = [] {
    std::string listed;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      listed += e.path().filename().string() + " ";
    return listed;
  };
  ForkedOptions closing;
  closing.close_inherited = true;
  ForkedEnd closed = run_forked(open_fds, closing);
  ASSERT_EQ(closed.kind, Kind::answered);
  // The three, the channel, and the listing's own descriptor.
  EXPECT_EQ(closed.answer, "0 1 2 3 4 ");
  EXPECT_NE(run_forked(open_fds).answer.find(std::to_string(fds[1]) + " "), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Forked, ChildPreparedAheadAnswersEachRequestAfresh) {
  // The count lives in the child: it shows one child serving both requests,
  // and a preparation of its own for each.
  int preparations = 0;
  ForkedChild child = ForkedChild::start([&preparations] {
    std::string made = "prepared " + std::to_string(++preparations);  // built before its request, kept for it
    return ForkedHandler([made](const std::string& request) { return made + ":" + request; });
  });
  ASSERT_TRUE(child.waiting());
  ForkedEnd first = child.ask("request", 10s);
  EXPECT_EQ(first.kind, Kind::answered);
  EXPECT_EQ(first.answer, "prepared 1:request");
  ASSERT_TRUE(child.waiting());
  EXPECT_EQ(child.ask("again", 10s).answer, "prepared 2:again");
  EXPECT_EQ(preparations, 0);

  // A request that takes too long ends the child: nothing of it is asked again.
  ForkedChild slow = ForkedChild::start([] {
    return ForkedHandler([](const std::string& request) {
      if (request == "spin")
        for (volatile bool spin = true; spin;) {
        }
      return request;
    });
  });
  EXPECT_EQ(slow.ask("quick", 10s).answer, "quick");
  EXPECT_EQ(slow.ask("spin", 300ms).kind, Kind::timed_out);
  EXPECT_FALSE(slow.waiting());
  EXPECT_EQ(slow.ask("quick", 10s).kind, Kind::not_run);

  // A child that never gets past preparing is stopped at the deadline, even
  // with a request far larger than the socket takes before it is read.
  ForkedChild stuck = ForkedChild::start([]() -> ForkedHandler {
    for (volatile bool spin = true; spin;) {
    }
    return {};
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stuck.ask(std::string(8 << 20, 'x'), 300ms).kind, Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // One that dies while preparing has stopped when it is asked.
  ForkedChild dead =
      ForkedChild::start([]() -> ForkedHandler { std::abort(); }, options(std::nullopt, std::nullopt, true));
  EXPECT_EQ(dead.ask("request", 10s).kind, Kind::stopped);
}

TEST(Forked, WorksTogetherRunAtOnceAndEndInTheirOrder) {
  // Each child waits for the other's mark: run one after the other, the
  // first would wait until the time limit.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zqv-forked-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto meet = [&](const std::string& mine, const std::string& theirs) {
    return [=]() -> std::string {
      std::ofstream(dir / mine) << "here";
      while (!std::filesystem::exists(dir / theirs)) ::usleep(1000);
      return mine;
    };
  };
  const std::vector<ForkedEnd> met =
      run_forked_together({meet("a", "b"), meet("b", "a")}, options(30s, std::nullopt, false));
  ASSERT_EQ(met.size(), 2u);
  EXPECT_EQ(met[0].kind, Kind::answered);
  EXPECT_EQ(met[0].answer, "a");
  EXPECT_EQ(met[1].answer, "b");
  std::filesystem::remove_all(dir);

  // One child's end doesn't take the others with it; the limit holds for all.
  const std::vector<ForkedEnd> mixed = run_forked_together({[]() -> std::string { std::abort(); },
                                                            []() -> std::string {
                                                              for (volatile bool spin = true; spin;) {
                                                              }
                                                              return {};
                                                            },
                                                            [] { return std::string("fine"); }},
                                                           options(300ms, std::nullopt, true));
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].kind, Kind::stopped);
  EXPECT_EQ(mixed[1].kind, Kind::timed_out);
  EXPECT_EQ(mixed[2].kind, Kind::answered);
  EXPECT_EQ(mixed[2].answer, "fine");
}

}  // namespace
}  // namespace zqv::proc
