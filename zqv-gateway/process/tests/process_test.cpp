/*
 * Drives serve_gateway in memory: a scripted queue of lines stands in for standard input, a vector
 * for standard output, and small coroutines for the channels. `run` carries a script to its end on
 * one io_context and returns the loop's result before the test looks at the output. The full-queue
 * test instead spawns the loop beside itself, because it has to observe the reader while that is
 * stuck. The source and sink point at the test's own objects, which must outlive the loop.
 */
#include "zqv-gateway/process/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"

namespace zqv::gateway {
namespace {

using namespace std::chrono_literals;

// Lines handed out one by one, then the end (or a read failure).
struct ScriptedInput {
  std::deque<mcp::InputItem> items;
  // Counts requests for a line, including those answered with the end, so it shows how far the
  // loop has read.
  int taken = 0;
  LineSource source() {
    return [this]() -> async::Task<mcp::InputItem> {
      ++taken;
      // A script needs no shutdown line: once it runs dry, the loop sees the end of input.
      if (items.empty()) co_return mcp::InputEnded{};
      mcp::InputItem item = std::move(items.front());
      items.pop_front();
      co_return item;
    };
  }
};

// Stores lines separately however the writer batched them; with `broken` set it stores nothing and
// reports a write error.
struct CollectedOutput {
  std::vector<std::string> lines;
  bool broken = false;
  LineSink sink() {
    return [this](std::string written) -> async::Task<bool> {
      if (broken) co_return false;
      // One write may carry several lines; each keeps its "\n".
      for (std::size_t start = 0; start < written.size();) {
        // For "a\nb\n" the first round finds 1 and stores "a\n", the second starts at 2 and stores
        // "b\n". A tail without a newline is stored as it is, so a missing line end stays visible.
        const std::size_t end = written.find('\n', start);
        const std::size_t next = end == std::string::npos ? written.size() : end + 1;
        lines.push_back(written.substr(start, next - start));
        start = next;
      }
      co_return true;
    };
  }
};

std::string init_line(const std::string& secrets) {
  return R"({"type":"init","secrets":)" + secrets + R"(,"strings":{}})";
}
// `text` is not escaped: a quote in it makes the line invalid JSON, which one test relies on.
std::string stream_line(const std::string& channel, const std::string& text) {
  return R"({"type":"stream","chat":{"channel":")" + channel +
         R"(","account":"1","chat":"2","kind":"dm"},"turn":"t","event":{"kind":"notice","text":")" + text + R"("}})";
}

// A channel that reports each message it takes as a status whose detail is
// the secret and the notice text (or the message's kind).
ChannelStarter echo_channel(std::vector<std::string>* log = nullptr, std::string name = "telegram") {
  return [log, name](ChannelStart start) -> ChannelOutcome {
    // Logged in the starter call itself, not in the task, so the log shows the order in which the
    // loop starts channels.
    if (log) log->push_back("start " + name);
    // This lambda captures nothing and takes its values as parameters, which live in the
    // coroutine's frame; captures would be gone with the lambda once the starter returns.
    return [](ChannelStart start, std::string name) -> async::Task<void> {
      while (auto message = co_await start.inbox.receive()) {
        std::string detail = start.secret + ":";
        if (auto* stream = std::get_if<wire::Stream>(&*message)) {
          detail += std::get<wire::NoticeEvent>(stream->event).text;
        } else if (auto* owners = std::get_if<wire::Owners>(&*message)) {
          detail += "owners " + std::to_string(owners->owners.size());
        }
        wire::FromGateway status = wire::Status{name, wire::ChannelState::connected, detail, std::nullopt};
        co_await start.out.send(std::move(status));
      }
    }(std::move(start), name);
  };
}

Result<void> run(ScriptedInput& input, CollectedOutput& output, ChannelStarters starters,
                 GatewaySettings settings = {}) {
  boost::asio::io_context io;
  return async::block_on(io, serve_gateway(input.source(), output.sink(), settings, std::move(starters)));
}

TEST(GatewayProcess, BeforeInit) {
  struct Case {
    std::vector<std::string> lines;
    bool ok;
  };
  // End of input and shutdown are clean ends even before init, and blank lines don't count as the
  // first message. An init object with text after it is refused like other unreadable lines.
  const std::vector<Case> cases = {
      {{}, true},
      {{"", "   ", "\t", R"({"type":"shutdown"})"}, true},
      {{stream_line("telegram", "x")}, false},
      {{"not json"}, false},
      {{R"({"type":"init","secrets":{}} trailing)"}, false},
  };
  for (const Case& c : cases) {
    ScriptedInput input;
    for (const auto& line : c.lines) input.items.emplace_back(line);
    CollectedOutput output;
    Result<void> outcome = run(input, output, {});
    EXPECT_EQ(outcome.ok(), c.ok) << (c.lines.empty() ? "" : c.lines.back());
    if (!outcome) {
      EXPECT_EQ(outcome.error().full_text(), "the first message must be init");
    }
    EXPECT_TRUE(output.lines.empty());
  }
}

TEST(GatewayProcess, ChannelsStartInNameOrderAndGetTheirOwnLinesInOrder) {
  std::vector<std::string> started;
  ChannelStarters starters;
  starters["telegram"] = echo_channel(&started, "telegram");
  starters["slack"] = echo_channel(&started, "slack");
  ScriptedInput input;
  // The loop visits the secrets in name order: matrix, which has no starter, then slack, then
  // telegram. Later the broken line, the second init and the line for signal are passed over.
  // Owners is split by channel, so telegram gets its one entry and irc's is dropped. The line
  // after shutdown is never read.
  input.items = {init_line(R"({"telegram":"tok","slack":"sec","matrix":"m"})"),
                 stream_line("telegram", "one"),
                 "{broken",
                 stream_line("slack", "two"),
                 init_line(R"({"other":"x"})"),
                 stream_line("signal", "dropped"),
                 stream_line("telegram", "three"),
                 R"({"type":"owners","owners":{"telegram":["7"],"irc":["1"]}})",
                 R"({"type":"shutdown"})",
                 stream_line("telegram", "after shutdown")};
  CollectedOutput output;
  ASSERT_TRUE(run(input, output, std::move(starters)));
  EXPECT_EQ(started, (std::vector<std::string>{"start slack", "start telegram"}));

  std::vector<std::string> telegram, slack, other;
  // Both channels share one output queue, so only the order within a channel is checked.
  for (const auto& line : output.lines) {
    ASSERT_TRUE(line.ends_with('\n'));
    auto message = wire::read_from_gateway(line);
    ASSERT_TRUE(message) << line;
    const auto& status = std::get<wire::Status>(*message);
    (status.channel == "telegram" ? telegram
     : status.channel == "slack"  ? slack
                                  : other)
        .push_back(status.detail.value_or(""));
  }
  EXPECT_EQ(other, (std::vector<std::string>{"unknownChannel"}));
  EXPECT_EQ(telegram, (std::vector<std::string>{"tok:one", "tok:three", "tok:owners 1"}));
  EXPECT_EQ(slack, (std::vector<std::string>{"sec:two"}));
}

TEST(GatewayProcess, ARefusedSecretIsReportedAndItsLinesAreDropped) {
  ChannelStarters starters;
  starters["slack"] = [](ChannelStart) -> ChannelOutcome { return std::string("tokenRejected"); };
  ScriptedInput input;
  input.items = {init_line(R"({"slack":"xoxp-wrong"})"), stream_line("slack", "x")};
  CollectedOutput output;
  ASSERT_TRUE(run(input, output, std::move(starters)));
  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_EQ(output.lines[0], R"({"type":"status","channel":"slack","state":"error","detail":"tokenRejected"})"
                             "\n");
  EXPECT_EQ(output.lines[0].find("xoxp"), std::string::npos);
}

TEST(GatewayProcess, ALineThatIsNotUnderstoodIsLoggedWithoutItsValues) {
  ScriptedInput input;
  // The first init is valid because an unreadable line in its place would end the loop instead of
  // being logged. Then come secrets that are no map, a secret that is a number, and a notice whose
  // stray quote breaks the JSON.
  input.items = {init_line("{}"), init_line(R"("123:BOT-TOKEN")"), init_line(R"({"telegram":987654321})"),
                 stream_line("telegram", R"(private")") + "x"};
  CollectedOutput output;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run(input, output, {}));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  for (const char* value : {"123", "BOT-TOKEN", "987654321", "private"})
    EXPECT_EQ(logged.find(value), std::string::npos) << value << " in " << logged;
  // Column 54 is the closing brace of that 54-character init line, not the place of the secret.
  EXPECT_NE(logged.find("[gateway] a line from the app was not understood: field `secrets`: invalid type: string, "
                        "expected a map at line 1 column 54\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("field `secrets`: invalid type: integer, expected a string"), std::string::npos) << logged;
}

TEST(GatewayProcess, AReadFailureAfterInitEndsWithTheError) {
  ScriptedInput input;
  // A read failure ends the loop at once, without waiting for channel tasks or the writer.
  input.items = {init_line("{}"), mcp::InputFailed{"stream did not contain valid UTF-8"}};
  CollectedOutput output;
  Result<void> outcome = run(input, output, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full_text(), "stream did not contain valid UTF-8");
}

TEST(GatewayProcess, AChannelThatNeverEndsIsStoppedAfterItsGraceAndTheWriterDrains) {
  ChannelStarters starters;
  starters["telegram"] = [](ChannelStart start) -> ChannelOutcome {
    // Takes only the sender, so a closed inbox can't end it; short of the hour's sleep, cancelling
    // must. The sender lives in this coroutine, and the writer can't finish until it is gone.
    return [](FromGatewaySender out) -> async::Task<void> {
      wire::FromGateway status = wire::Status{"telegram", wire::ChannelState::connecting, std::nullopt, std::nullopt};
      co_await out.send(std::move(status));
      co_await async::sleep_for(1h);
    }(std::move(start.out));
  };
  ScriptedInput input;
  input.items = {init_line(R"({"telegram":"t"})")};
  CollectedOutput output;
  GatewaySettings settings;
  settings.channel_grace = 30ms;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(input, output, std::move(starters), settings));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_EQ(output.lines[0], R"({"type":"status","channel":"telegram","state":"connecting"})"
                             "\n");
}

TEST(GatewayProcess, AFullChannelQueueHoldsUpTheReadingOfInput) {
  auto [release_tx, release_rx] = async::make_oneshot<void>();
  auto release = std::make_shared<async::OneshotReceiver<void>>(std::move(release_rx));
  int handled = 0;
  ChannelStarters starters;
  starters["telegram"] = [&handled, release](ChannelStart start) -> ChannelOutcome {
    return [](ChannelStart start, std::shared_ptr<async::OneshotReceiver<void>> release,
              int& handled) -> async::Task<void> {
      Result<void> released = co_await release->receive();
      EXPECT_TRUE(released);
      while (co_await start.inbox.receive()) ++handled;
    }(std::move(start), release, handled);
  };
  ScriptedInput input;
  input.items.emplace_back(init_line(R"({"telegram":"t"})"));
  for (int i = 0; i < 300; ++i) input.items.emplace_back(stream_line("telegram", std::to_string(i)));
  CollectedOutput output;
  boost::asio::io_context io;
  int taken_while_full = 0;
  async::block_on(io, [&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [done_tx, done_rx] = async::make_oneshot<void>();
    async::spawn(ex,
                 [](ScriptedInput& input, CollectedOutput& output, ChannelStarters starters,
                    async::OneshotSender<void> done) -> async::Task<void> {
                   GatewaySettings settings;
                   Result<void> outcome =
                       co_await serve_gateway(input.source(), output.sink(), settings, std::move(starters));
                   EXPECT_TRUE(outcome);
                   std::move(done).send();
                 }(input, output, std::move(starters), std::move(done_tx)),
                 {"[test] ", "gateway"});
    // Gives the loop time to fill the queue and stall. The count must be read before the release,
    // after which reading goes on.
    co_await async::sleep_for(50ms);
    taken_while_full = input.taken;
    std::move(release_tx).send();
    // Waiting here keeps the loop from outliving the objects it refers to, and makes `handled`
    // final.
    Result<void> done = co_await done_rx.receive();
    EXPECT_TRUE(done);
  }());
  // init, 256 queued lines and the 257th, whose send waits.
  EXPECT_EQ(taken_while_full, 258);
  // The end of input closes the queue behind what is in it, so the 44 lines beyond its 256 places
  // arrive too.
  EXPECT_EQ(handled, 300);
}

TEST(GatewayProcess, AClosedOutputEndsTheWriterButNotTheLoop) {
  ChannelStarters starters;
  starters["telegram"] = echo_channel();
  ScriptedInput input;
  input.items = {init_line(R"({"telegram":"t"})"), stream_line("telegram", "a"), stream_line("telegram", "b")};
  CollectedOutput output;
  // The first failed write ends the writer and drops the queue's receiving end, so later sends are
  // refused instead of waiting for room. The loop still reads to the end of its input and reports
  // success.
  output.broken = true;
  EXPECT_TRUE(run(input, output, std::move(starters)));
  EXPECT_TRUE(output.lines.empty());
}

}  // namespace
}  // namespace zqv::gateway
