#pragma once
// How a local model would sit in memory, worked out the one way its start
// works it out: the serving shape, then the catalog's memory figures, or for
// a model the person added a measurement by llama-fit-params of that very
// shape. Measurements are kept in the launch records by file, size, device
// and shape, so the program runs once for each.

#include <chrono>
#include <optional>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-runtime/manager/detail/memory_plan.hpp"
#include "zqv-runtime/manager/local_server/detail/local_start.hpp"
#include "zqv-runtime/manager/local_server/local_server.hpp"
#include "zqv-runtime/server/placement_probe.hpp"

namespace zqv::runtime {

// The shape the server is started with: slots and context as planned, the
// vision projector's size (whole MiB, rounded up) added to the margin.
Shape serving_shape(const FitSubject& subject, const RuntimeSettings& runtime, const std::optional<Device>& device);

struct PlannedFit {
  Shape shape;
  MemoryPlan plan;
};

// The plan for `shape`, or for one slot when two of it don't fit. A model
// the person added is measured, which needs its weights; a measurement that
// fails says why ("runtimeMissing", "runtimeTooOld", "placementFailed").
async::Task<Result<PlannedFit>> plan_fit(const RuntimeFolders& folders, LaunchRecords& records,
                                         const FitSubject& subject, const Hardware& hardware,
                                         const std::optional<Device>& device, Shape shape,
                                         std::chrono::milliseconds limit = server::kMeasureLimit);

// What the model list and the runtime form show: the fit with these
// runtime settings, a device they name that isn't listed taken as none.
// None when it can't be worked out: no weights to measure, or a
// measurement that failed (which is not kept, so the next call runs it
// again).
async::Task<std::optional<SlotsInfo>> model_fit(const RuntimeFolders& folders, LaunchRecords& records,
                                                const FitSubject& subject, const Hardware& hardware,
                                                const RuntimeSettings& runtime,
                                                std::chrono::milliseconds limit = server::kMeasureLimit);

}  // namespace zqv::runtime
