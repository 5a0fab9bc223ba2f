/*
 * Exercises the gate that hands out model slots, with coroutines run on an io_context that moves
 * only when a test polls it and a clock that moves only when a test advances it. A slot is taken
 * at once or awaited in a spawned coroutine, and resetting the optional that holds it frees it. A
 * freed slot reaches a waiter only at the next settle or tick, so the order of those calls decides
 * who wins.
 */
#include "codex-responses-shim/server/slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "codex-responses-shim/server/tests/manual_clock.hpp"

namespace zqv::shim {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ManualClock;

// One thread, run by hand: every step of the queue is observable.
class SlotQueue : public ::testing::Test {
 protected:
  std::shared_ptr<SlotGate> gate(std::uint32_t capacity) { return std::make_shared<SlotGate>(capacity, activity); }

  // Starts a wait; the slot lands in the returned holder once taken.
  std::shared_ptr<std::optional<ModelSlot>> wait_for(std::shared_ptr<SlotGate> g, TurnClass turn) {
    auto holder = std::make_shared<std::optional<ModelSlot>>();
    // Everything goes in as a parameter because the coroutine outlives this local lambda.
    // Parameters are kept in the coroutine frame, while captures would dangle once wait_for
    // returns.
    auto task = [](std::shared_ptr<SlotGate> g, TurnClass turn, std::shared_ptr<WaitClock> clock,
                   std::shared_ptr<std::optional<ModelSlot>> holder) -> async::Task<void> {
      *holder = co_await acquire_model_slot(std::move(g), turn, std::move(clock));
    };
    asio::co_spawn(io, task(std::move(g), turn, clock, holder), asio::detached);
    settle();
    return holder;
  }

  void settle() {
    // An io_context that runs out of work is stopped, and poll does nothing on it until restart.
    io.restart();
    io.poll();
  }
  void tick(std::chrono::milliseconds by) {
    clock->advance(by);
    settle();
  }

  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  LatestValue<ShimActivity> activity{ShimActivity{}};
};

TEST_F(SlotQueue, AThirdTurnWaitsForEitherOfTwoSlots) {
  auto g = gate(2);
  auto a = try_take_model_slot(*g, TurnClass::interactive);
  auto b = try_take_model_slot(*g, TurnClass::interactive);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(try_take_model_slot(*g, TurnClass::interactive));
  auto third = wait_for(g, TurnClass::interactive);
  EXPECT_FALSE(*third);
  b.reset();
  settle();
  ASSERT_TRUE(*third);
  EXPECT_EQ((*third)->permits(), 1u);
}

TEST_F(SlotQueue, InteractiveTurnsGoBeforeAWaitingBackgroundTurn) {
  auto g = gate(1);
  auto working = try_take_model_slot(*g, TurnClass::interactive);
  auto background = wait_for(g, TurnClass::background);
  auto interactive = wait_for(g, TurnClass::interactive);
  working.reset();
  // The clock moves before any handler runs, so the freed slot and the background turn's 200 ms
  // test fall in the same poll, and the interactive turn must still win.
  tick(200ms);
  EXPECT_TRUE(*interactive);
  EXPECT_FALSE(*background);
  // Empties the shared optional, which frees the slot; interactive.reset() would only drop this
  // pointer to it.
  interactive->reset();
  settle();
  EXPECT_FALSE(*background);  // it looks again only at its next 200 ms test
  tick(200ms);
  ASSERT_TRUE(*background);
  EXPECT_EQ((*background)->permits(), 2u);
}

TEST_F(SlotQueue, BackgroundTurnsTakeTheSlotOneAtATime) {
  auto g = gate(2);
  auto first = try_take_model_slot(*g, TurnClass::background);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->permits(), 2u);
  EXPECT_FALSE(try_take_model_slot(*g, TurnClass::background));  // a slot is free, the background permit isn't
  auto second = wait_for(g, TurnClass::background);
  tick(1s);
  EXPECT_FALSE(*second);
  first.reset();
  // Lets the waiter react to the release before the clock moves, so that a sleep it starts now is
  // covered by the next 200 ms.
  settle();
  tick(200ms);
  EXPECT_TRUE(*second);
}

TEST_F(SlotQueue, AnInteractiveTurnTakesASlotFreedWhileTheBackgroundTurnSleeps) {
  auto g = gate(1);
  auto working = try_take_model_slot(*g, TurnClass::interactive);
  auto background = wait_for(g, TurnClass::background);
  EXPECT_EQ(clock->sleepers(), 1u);
  working.reset();
  // No settle since the release, so the sleeping turn has not run and the slot is still free to
  // take.
  auto newcomer = try_take_model_slot(*g, TurnClass::interactive);
  EXPECT_TRUE(newcomer);
  tick(200ms);
  EXPECT_FALSE(*background);
}

TEST_F(SlotQueue, SlotWaitGivesNoticesUntilTheSlotAndGivesUpItsPlaceWhenDropped) {
  auto g = gate(1);
  auto working = try_take_model_slot(*g, TurnClass::interactive);
  std::vector<std::string> outcomes;
  auto wait = std::make_shared<SlotWait>(io.get_executor(), g, TurnClass::interactive, clock);
  auto step = [&]() {
    auto task = [](std::shared_ptr<SlotWait> wait, std::vector<std::string>& outcomes) -> async::Task<void> {
      auto slot = co_await wait->next(10s);
      outcomes.push_back(slot ? "slot" : "notice");
    };
    asio::co_spawn(io, task(wait, outcomes), asio::detached);
    settle();
  };
  step();
  tick(10s);
  step();
  tick(10s);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"notice", "notice"}));
  step();
  working.reset();
  settle();
  EXPECT_EQ(outcomes.back(), "slot");

  // A wait that is dropped leaves the line: the next waiter is served.
  auto holder = try_take_model_slot(*g, TurnClass::interactive);
  // The slot won above was a local of the finished coroutine, so it is already back in the gate.
  ASSERT_TRUE(holder);
  auto abandoned = std::make_unique<SlotWait>(io.get_executor(), g, TurnClass::interactive, clock);
  settle();
  auto next = wait_for(g, TurnClass::interactive);
  abandoned.reset();
  settle();
  // Had the dropped wait kept a place ahead of next, this slot could go to nobody.
  holder.reset();
  settle();
  EXPECT_TRUE(*next);
}

TEST_F(SlotQueue, TheActivityListNamesTheWaitingRequests) {
  auto g = gate(1);
  auto receiver = activity.subscribe();
  {
    RequestTicket first = g->begin_request("conv-a");
    RequestTicket second = g->begin_request("");
    // An empty name still counts as an entry, and entries keep the order in which the requests
    // began.
    EXPECT_EQ(receiver.current(), (ShimActivity{"conv-a", ""}));
  }
  EXPECT_TRUE(receiver.current().empty());
}

}  // namespace
}  // namespace zqv::shim
