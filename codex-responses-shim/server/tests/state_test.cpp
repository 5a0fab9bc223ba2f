/*
 * Checks how ShimState picks the upstream for a model, how its gate and pin table follow the local
 * upstream, what its counters and usage events show, and how RequestLog names and writes its
 * files. make_state builds the state, and the route and local helpers make what is put in it. One
 * test compares the gate and pin table of successive lookups to see whether they were kept or
 * replaced, so the order of its set and resolve calls matters.
 */
#include "codex-responses-shim/server/state.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::shim {
namespace {

std::shared_ptr<ShimState> make_state(ShimConfig config = {}) {
  auto state = ShimState::create(std::move(config));
  EXPECT_TRUE(state) << state.error().full_text();
  return *state;
}

ShimRoute route(std::string url, std::string alias, Dialect dialect = Dialect::responses) {
  ShimRoute r;
  r.base_url = std::move(url);
  r.models = {RouteModel{std::nullopt, std::move(alias), "upstream"}};
  r.dialect = dialect;
  return r;
}

ShimRoute local(std::uint32_t slots, std::optional<std::uint32_t> queue) {
  // The two trailing slashes are there to be stripped: the first test expects the address back
  // without them.
  ShimRoute r = route("http://127.0.0.1:9//", "zqv-precise");
  r.slots = slots;
  r.queue_slots = queue;
  return r;
}

TEST(ShimState, ResolvesByExactAliasFirstRouteFirstElseLocal) {
  auto state = make_state();
  state->set_local_upstream(local(2, 2));
  // Two routes share an alias, and the first one in the list must win. Its trailing slash goes as
  // well.
  state->set_routes({route("http://a/", "zqv-m-x"), route("http://b", "zqv-m-x"), route("http://c", "other")});
  ResolvedUpstream a = state->resolve_route("zqv-m-x");
  EXPECT_EQ(a.route.base_url, "http://a");
  EXPECT_FALSE(a.local());
  // Aliases match by exact case, so the capitals find no route and fall to the local upstream.
  ResolvedUpstream fallback = state->resolve_route("ZQV-M-X");
  EXPECT_TRUE(fallback.local());
  EXPECT_EQ(fallback.route.base_url, "http://127.0.0.1:9");
  EXPECT_TRUE(state->resolve_route(std::nullopt).gate);
}

TEST(ShimState, ClearingTheLocalUpstreamDropsGateAndPins) {
  auto state = make_state();
  state->set_local_upstream(local(2, 2));
  ResolvedUpstream before = state->resolve_route(std::nullopt);
  state->set_local_upstream(local(2, 2));
  ResolvedUpstream same = state->resolve_route(std::nullopt);
  EXPECT_EQ(same.gate, before.gate);  // waiters keep their place
  EXPECT_EQ(same.pin_table, before.pin_table);

  // A route with an empty base_url means no local upstream: the gate goes, and a fresh pin table
  // with one slot takes the old one's place.
  state->set_local_upstream(ShimRoute{});
  ResolvedUpstream cleared = state->resolve_route(std::nullopt);
  EXPECT_FALSE(cleared.gate);
  EXPECT_NE(cleared.pin_table, before.pin_table);
  EXPECT_EQ(cleared.pin_table->slot_count, 1u);
  EXPECT_TRUE(cleared.route.base_url.empty());
}

TEST(ShimState, GateCapacityAndTheQueueRule) {
  auto state = make_state();
  state->set_local_upstream(local(1, 0));
  EXPECT_EQ(state->resolve_route(std::nullopt).gate->capacity(), 1u);

  ShimConfig config;
  // With this rule off there is no gate at all, even for an upstream with two slots.
  config.rules.turn_off(Rule::queue_for_slot);
  config.local_upstream = local(2, 2);
  EXPECT_FALSE(make_state(std::move(config))->resolve_route(std::nullopt).gate);
}

TEST(ShimState, PassthroughPrefersLocalThenTheFirstResponsesRoute) {
  auto state = make_state();
  EXPECT_TRUE(state->passthrough_upstream().route.base_url.empty());
  // The chat route comes first but is passed over, because its dialect isn't responses.
  state->set_routes({route("http://chat", "a", Dialect::chat), route("http://resp", "b")});
  ShimState::PassthroughTarget target = state->passthrough_upstream();
  EXPECT_EQ(target.route.base_url, "http://resp");
  EXPECT_FALSE(target.local);
  state->set_local_upstream(local(1, 1));
  EXPECT_TRUE(state->passthrough_upstream().local);
}

TEST(ShimState, StatsStartAtZeroInByteOrder) {
  auto state = make_state();
  json::Value stats = state->stats_json();
  EXPECT_EQ(stats["requests"], 0);
  EXPECT_TRUE(stats["last_timings"].is_null());
  // Whole objects are compared, so a counter added to or dropped from one of these groups fails
  // here.
  EXPECT_EQ(stats["rejected"], (json::Value{{"no_key", 0}, {"no_upstream", 0}, {"unauthorized", 0}}));
  EXPECT_EQ(stats["rule13"], (json::Value{{"background", 0}, {"queued", 0}}));
  EXPECT_EQ(stats["rule14"],
            (json::Value{
                {"context_messages_moved", 0}, {"developer_messages_demoted", 0}, {"developer_messages_folded", 0}}));
  std::vector<std::string> keys;
  for (auto& [key, value] : stats.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 24u);  // two counters, twenty rule groups, "rejected", "last_timings"
  // The first 40 bytes end inside the second key, which is enough to fix the order of the first
  // two.
  EXPECT_EQ(json::to_compact(stats).substr(0, 40), R"({"last_timings":null,"passthrough_unpars)");
}

TEST(ShimState, UsageGoesToEverySubscriber) {
  auto state = make_state();
  auto first = state->subscribe_usage();
  auto second = state->subscribe_usage();
  UsageEvent usage;
  usage.model = "zqv-m-x";
  usage.external = true;
  // The event joins the labels in usage with the counts: of 10, 2, 5 and 1, the first is read back
  // as input and the last as thinking.
  state->report_usage(3, usage, TokenCounts{10, 2, 5, 1});
  auto got = first.try_receive();
  ASSERT_TRUE(got && got->event);
  EXPECT_EQ(got->event->input, 10u);
  EXPECT_EQ(got->event->thinking, 1u);
  EXPECT_TRUE(got->event->external);
  EXPECT_TRUE(second.try_receive());
}

TEST(RequestLog, NamesHoldAtLeastFourDigitsAndOffWritesNothing) {
  EXPECT_EQ(RequestLog::file_name(1, "request-in.json"), "0001-request-in.json");
  EXPECT_EQ(RequestLog::file_name(10000, "response-out.sse"), "10000-response-out.sse");

  test::TempDir dir;
  RequestLog on(dir.path() / "logs");
  std::filesystem::create_directories(dir.path() / "logs");
  on.write(7, "request-out.json", "{}");
  EXPECT_EQ(test::get(dir.path() / "logs" / "0007-request-out.json"), "{}");
  RequestLog off;
  EXPECT_FALSE(off.on());
  off.write(7, "x", "y");  // nothing to check but that it does nothing
}

TEST(ShimState, ALogFolderThatCantBeMadeFailsTheStart) {
  test::TempDir dir;
  test::put(dir.path() / "file", "x");
  ShimConfig config;
  // The parent is a plain file, so no folder can be made below it, and create must report that
  // instead of starting without a log.
  config.log_dir = dir.path() / "file" / "logs";
  EXPECT_FALSE(ShimState::create(std::move(config)));
}

}  // namespace
}  // namespace zqv::shim
