#pragma once
// The usage counters ("usage.json") as the runtime keeps them: a reply the
// shim finished is counted under "local" or its remote model's id; saving
// merges what was counted into the file and sends a usage event when it
// wrote (a failure is logged); the report adds the pictures of the media
// library.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "zqv-core/base/result.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-records/state/usage.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::async {
class Runtime;
}
namespace zqv::shim {
class ShimState;
struct UsageEvent;
}  // namespace zqv::shim

namespace zqv::runtime {

class MediaNoteCache;
class UsageStore;

class Usage {
 public:
  // Counts into "usage.json" under `root`; `emit` sends the usage event.
  Usage(const std::filesystem::path& root, ModelSettings& settings, std::function<void(const Event&)> emit);
  ~Usage();

  // Once: every reply the shim reports is counted, and the counters are
  // saved every few seconds when they changed, while `owner` lives.
  void start(const std::shared_ptr<shim::ShimState>& shim, async::Runtime& runtime, std::weak_ptr<const void> owner);

  void record_reply(const shim::UsageEvent& event);
  void save();
  // The report over 1 to 400 days up to today.
  usage::UsageReport report(std::uint32_t days) const;
  Result<void> clear();

 private:
  void emit_changed();

  const std::filesystem::path root_;
  ModelSettings& settings_;
  const std::function<void(const Event&)> emit_;
  const std::shared_ptr<UsageStore> store_;            // behind its own lock
  const std::shared_ptr<MediaNoteCache> media_notes_;  // behind its own lock
};

}  // namespace zqv::runtime
