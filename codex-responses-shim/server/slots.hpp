#pragma once
// The queue in front of the local model server. The server works on a fixed
// number of requests at once (its slots); a request holds a ModelSlot while
// the server works for it. Interactive turns are served first and in arrival
// order; background turns (scheduler, chat gateways) go one at a time and
// only take a slot that no interactive turn is waiting for.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codex-responses-shim/server/feeds.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/semaphore.hpp"

namespace zqv::shim {

// The waits of the queue (the background turn's retry, the relay's notice
// timer). Tests substitute a clock they move by hand.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Cancellable like any asio operation.
  virtual async::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};
std::shared_ptr<WaitClock> steady_wait_clock();

// The labels of the requests waiting for the local model, in arrival order.
using ShimActivity = std::vector<std::string>;

// The permits one request holds: [slot] for an interactive turn,
// [background, slot] for a background one; empty where there is no queue.
// Dropping it gives them back in that order to the gate they came from.
class ModelSlot {
 public:
  ModelSlot() = default;
  explicit ModelSlot(std::vector<async::Permit> permits) : permits_(std::move(permits)) {}
  ModelSlot(ModelSlot&&) noexcept = default;
  ModelSlot& operator=(ModelSlot&& other) noexcept {
    release();
    permits_ = std::move(other.permits_);
    return *this;
  }
  ~ModelSlot() { release(); }

  std::size_t permits() const { return permits_.size(); }
  void release() {
    for (auto& permit : permits_) permit.release();
    permits_.clear();
  }

 private:
  std::vector<async::Permit> permits_;
};

class SlotGate;

// A request registered as waiting; dropping it takes the request off the list.
class RequestTicket {
 public:
  RequestTicket(std::shared_ptr<SlotGate> gate, std::uint64_t id) : gate_(std::move(gate)), id_(id) {}
  RequestTicket(RequestTicket&& other) noexcept : gate_(std::move(other.gate_)), id_(other.id_) {}
  RequestTicket& operator=(RequestTicket&&) = delete;
  ~RequestTicket();

 private:
  std::shared_ptr<SlotGate> gate_;
  std::uint64_t id_;
};

class SlotGate : public std::enable_shared_from_this<SlotGate> {
 public:
  SlotGate(std::uint32_t capacity, LatestValue<ShimActivity> activity)
      : slot_permits(capacity), background_permit(1), capacity_(capacity), activity_(std::move(activity)) {}

  std::uint32_t capacity() const { return capacity_; }

  // Adds the request to the published list of waiting requests.
  RequestTicket begin_request(std::string label);
  void end_request(std::uint64_t id);
  void publish_activity();

  async::Semaphore slot_permits;
  async::Semaphore background_permit;

 private:
  struct Entry {
    std::uint64_t id;
    std::string label;
  };
  std::uint32_t capacity_;
  LatestValue<ShimActivity> activity_;
  std::mutex entries_mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

// A slot right now, or none; never overtakes a waiting request.
std::optional<ModelSlot> try_take_model_slot(SlotGate& gate, TurnClass turn);

// Waits in line for a slot. A background turn first waits for the single
// background permit, then takes a slot only when one is free and nobody is
// queued for it, testing every 200 ms.
async::Task<ModelSlot> acquire_model_slot(std::shared_ptr<SlotGate> gate, TurnClass turn,
                                          std::shared_ptr<WaitClock> clock);

// A running slot wait that keeps the request's place in line between
// notices. Dropping it gives up the place and any permit taken so far.
class SlotWait {
 public:
  SlotWait(async::Executor executor, std::shared_ptr<SlotGate> gate, TurnClass turn, std::shared_ptr<WaitClock> clock);
  ~SlotWait();
  SlotWait(const SlotWait&) = delete;
  SlotWait& operator=(const SlotWait&) = delete;

  // The slot, or none when `notice_after` passed first.
  async::Task<std::optional<ModelSlot>> next(std::chrono::milliseconds notice_after);

 private:
  SlotWait(async::Oneshot<ModelSlot> channel, async::Executor executor, std::shared_ptr<SlotGate> gate, TurnClass turn,
           std::shared_ptr<WaitClock> clock);

  async::CancelSource cancel_;
  async::OneshotReceiver<ModelSlot> slot_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace zqv::shim
