/*
 * Holds the upstreams that request tasks look up and gives each lookup its own copy of the route,
 * so a request keeps what it got when the settings change. resolve_route reads the routes, the
 * local upstream and the learned dialects under a shared lock; set_local_upstream, set_routes and
 * learn_dialect change them under the exclusive one. The pin table and gate are handed out as
 * shared pointers, so a replaced one lives on while a request still holds it. Prompt readings and
 * token ratios have mutexes of their own and don't wait for a route change.
 */
#include "codex-responses-shim/server/state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/compare.hpp"

namespace zqv::shim {
namespace {

constexpr std::chrono::seconds upstream_connect_timeout{5};
constexpr std::size_t upstream_read_bytes = 256 * 1024;

std::shared_ptr<SlotTable> make_pin_table(std::uint32_t slots) {
  auto table = std::make_shared<SlotTable>();
  // A table has at least one slot: 0 becomes 1, 4 stays 4. set_local_upstream clamps in the same
  // way before it compares sizes, or a server given with 0 slots would get a new table on each
  // call.
  table->slot_count = std::max<std::uint32_t>(slots, 1);
  return table;
}

// The local upstream's queue; the same gate (with its waiters) while the
// slot count stays, since requests already waiting keep their place.
std::shared_ptr<SlotGate> make_slot_gate(const Rules& rules, std::optional<std::uint32_t> queue_slots,
                                         std::shared_ptr<SlotGate> previous,
                                         const LatestValue<ShimActivity>& activity) {
  // A null gate means no queue: no count was given, or the rule is off. A count of 0 is another
  // case and makes a queue of capacity 1.
  if (!queue_slots || !rules.on(Rule::queue_for_slot)) return nullptr;
  const std::uint32_t capacity = std::max<std::uint32_t>(*queue_slots, 1);
  if (previous && previous->capacity() == capacity) return previous;
  return std::make_shared<SlotGate>(capacity, activity);
}

bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    // As unsigned char a byte such as 0xe9 is 233 and fails the upper bound, whether plain char is
    // signed or not. Empty text passes, so the caller tests for that itself.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::string trim_base_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string_view turn_class_name(TurnClass turn) {
  return turn == TurnClass::background ? "Background" : "Interactive";
}

ShimState::ShimState(ShimConfig config, http::Client client)
    : log_(std::move(config.log_dir)),
      shim_key_(std::move(config.shim_key)),
      rules_(config.rules),
      clock_(config.clock ? std::move(config.clock) : steady_wait_clock()),
      client_(std::move(client)) {
  // slots and queue_slots must be read from the config before the last line moves its local
  // upstream away. No lock is needed, as no other task has the object yet.
  config.local_upstream.base_url = trim_base_url(config.local_upstream.base_url);
  pin_table_ = make_pin_table(config.local_upstream.slots);
  gate_ = make_slot_gate(rules_, config.local_upstream.queue_slots, nullptr, activity_);
  local_upstream_ = std::move(config.local_upstream);
}

Result<std::shared_ptr<ShimState>> ShimState::create(ShimConfig config) {
  if (config.log_dir) {
    std::error_code error;
    // A folder that is already there sets no error, so starting again with the same log_dir works.
    std::filesystem::create_directories(*config.log_dir, error);
    if (error) return fail(fmt::format("couldn't create the request log folder: {}", error.message()));
  }
  http::ClientOptions options;
  options.timeouts.connect = upstream_connect_timeout;
  // A burst of events (or one long one) comes in one read, and so reaches
  // the translation as one piece instead of sixteen-KiB pieces, each a
  // wake-up and a copy into the event buffer of its own.
  options.read_size = upstream_read_bytes;
  ZQV_TRY(http::Client client, http::Client::create(std::move(options)));
  return std::make_shared<ShimState>(std::move(config), std::move(client));
}

void ShimState::report_reading(std::uint64_t request, PromptReading reading) {
  // Held through the publish: otherwise two requests reporting at once could publish in the
  // reverse order of their changes and leave the older snapshot as the latest.
  std::lock_guard lock(readings_mutex_);
  readings_.insert_or_assign(request, std::move(reading));
  publish_readings();
}

void ShimState::end_reading(std::uint64_t request) {
  std::lock_guard lock(readings_mutex_);
  if (readings_.erase(request) > 0) publish_readings();
}

// Sends the whole set in request number order, not just the change; an empty list once the last
// reading has ended.
void ShimState::publish_readings() {
  ShimReading now;
  now.reserve(readings_.size());
  for (const auto& [request, reading] : readings_) now.push_back(reading);
  reading_.publish(std::move(now));
}

ShimRoute chat_completions_route(ShimRoute own_server) {
  // The base must have no trailing slash here. Turning chat_fallback off makes
  // with_learned_dialect return the result untouched, so "/v1" isn't appended twice.
  own_server.base_url += "/v1";
  own_server.dialect = Dialect::chat;
  own_server.chat_fallback = false;
  return own_server;
}

ShimRoute ShimState::with_learned_dialect(ShimRoute route) const {
  if (!route.chat_fallback) return route;
  auto learned = learned_dialects_.find(route.base_url);
  // Nothing learned yet: chat_fallback stays on, so learn_dialect will still accept a finding for
  // this route.
  if (learned == learned_dialects_.end()) return route;
  if (learned->second == Dialect::chat) return chat_completions_route(std::move(route));
  route.chat_fallback = false;
  return route;
}

ResolvedUpstream ShimState::resolve_route(std::optional<std::string_view> model) const {
  std::shared_lock lock(upstreams_mutex_);
  if (model) {
    // List order decides: when two routes serve the same name, the earlier one gets the request.
    for (const ShimRoute& route : routes_) {
      for (const RouteModel& served : route.models) {
        if (served.name == *model) return ResolvedUpstream{with_learned_dialect(route), nullptr, nullptr};
      }
    }
  }
  return ResolvedUpstream{local_upstream_, pin_table_, gate_};
}

ShimState::PassthroughTarget ShimState::passthrough_upstream(std::optional<std::string_view> model) const {
  if (model) {
    // resolve_route locks upstreams_mutex_ itself, so it must be called before the lock below is
    // taken; a thread may not lock a shared_mutex it already holds.
    ResolvedUpstream resolved = resolve_route(model);
    const bool local = resolved.local();
    return {std::move(resolved.route), local};
  }
  std::shared_lock lock(upstreams_mutex_);
  if (!local_upstream_.base_url.empty()) return {local_upstream_, true};
  for (const ShimRoute& route : routes_) {
    // The learned dialect is applied before the test, so a route set to Responses but found to
    // speak chat is passed over.
    ShimRoute resolved = with_learned_dialect(route);
    if (resolved.dialect == Dialect::responses) return {std::move(resolved), false};
  }
  return {local_upstream_, true};
}

void ShimState::learn_dialect(const ShimRoute& route, Dialect dialect) {
  if (!route.chat_fallback) return;
  {
    std::unique_lock lock(upstreams_mutex_);
    // The first finding for an address stands. If two requests find out at once, the second
    // inserts nothing and returns here, so the line below is logged once per address.
    if (!learned_dialects_.try_emplace(trim_base_url(route.base_url), dialect).second) return;
  }
  if (dialect == Dialect::chat) {
    const std::string_view name = route.models.empty() ? std::string_view() : route.models.front().name;
    log::write("[shim] ", "{}: the server has no Responses API; it is asked in chat completions from now on", name);
  }
}

void ShimState::set_local_upstream(ShimRoute route) {
  route.base_url = trim_base_url(route.base_url);
  std::unique_lock lock(upstreams_mutex_);
  const std::uint32_t slots = std::max<std::uint32_t>(route.slots, 1);
  bool same_size = false;
  {
    // slot_count is read under the table's own mutex, taken inside upstreams_mutex_; code that
    // took the two in the other order could deadlock. A table of the same size is kept with all it
    // holds.
    std::lock_guard table_lock(pin_table_->mutex);
    same_size = pin_table_->slot_count == slots;
  }
  if (!same_size) pin_table_ = make_pin_table(slots);
  gate_ = make_slot_gate(rules_, route.queue_slots, std::move(gate_), activity_);
  local_upstream_ = std::move(route);
}

void ShimState::set_routes(std::vector<ShimRoute> routes) {
  // learned_dialects_ is keyed by trimmed addresses, so an untrimmed route would never find its
  // entry.
  for (ShimRoute& route : routes) route.base_url = trim_base_url(route.base_url);
  std::unique_lock lock(upstreams_mutex_);
  routes_ = std::move(routes);
}

std::vector<ShimRoute> ShimState::routes() const {
  std::shared_lock lock(upstreams_mutex_);
  return routes_;
}

// The four token fields of the event are overwritten from the counts and its other fields kept.
// The event is sent even when logging is off.
void ShimState::report_usage(std::uint64_t request, UsageEvent usage, const TokenCounts& counts) {
  usage.input = counts.input_tokens;
  usage.cached = counts.cached_tokens;
  usage.output = counts.output_tokens;
  usage.thinking = counts.reasoning_tokens;
  if (log_.on()) {
    log::write(fmt::format("[shim #{}] ", request), "usage in={} cached={} out={} thinking={}", usage.input,
               usage.cached, usage.output, usage.thinking);
  }
  usage_feed_.send(usage);
}

std::uint64_t ShimState::estimate_tokens(std::string_view key, std::uint64_t size) const {
  std::lock_guard lock(ratios_mutex_);
  return ratios_.estimate(key, size);
}

void ShimState::record_token_ratio(std::string_view key, std::uint64_t size, std::uint64_t tokens) {
  std::lock_guard lock(ratios_mutex_);
  ratios_.record(key, size, tokens);
}

bool shim_key_matches(const std::optional<std::string>& shim_key, const http::Headers& headers) {
  if (!shim_key) return true;
  auto header = headers.find("authorization");
  if (!header || header->empty() || !is_visible_ascii(*header)) return false;
  constexpr std::string_view scheme = "Bearer ";
  // Case matters, and just one space belongs to the scheme: with two, the second becomes part of
  // the key that is compared, and the check fails.
  if (!header->starts_with(scheme)) return false;
  return crypto::secret_equals(header->substr(scheme.size()), *shim_key);
}

}  // namespace zqv::shim
