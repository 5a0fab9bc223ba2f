/*
 * Works out how a model would sit in memory, both for a real start and for the estimate shown
 * beforehand. Both paths build a shape with serving_shape and hand it to plan_fit, which is why
 * the estimate and the start agree. A catalog model is calculated from its entry, while an added
 * one is measured with llama-fit-params through LaunchRecords, which keeps successes and lets
 * concurrent asks share one run.
 */
#include "zqv-runtime/manager/local_server/detail/model_fit.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <variant>

#include "zqv-core/problem/problem.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

// Divides before rounding, so sizes near the 64-bit limit can't overflow as adding to the bytes
// first would. 1048576 bytes give 1, and 1048577 give 1 + 1 = 2.
std::uint64_t mib_rounded_up(std::uint64_t bytes) { return bytes / (1 << 20) + (bytes % (1 << 20) ? 1 : 0); }

// A file whose size can't be read counts as absent.
std::optional<FileOnDisk> file_with_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return FileOnDisk{path, size};
}

// Equal inputs give equal keys; the device's id is quoted so that no id can
// pass for another part of the key.
std::string measurement_key(const FileOnDisk& file, const std::optional<Device>& device, const Shape& shape) {
  // Free memory is part of the key, so a device with 8000 MiB free and the same one with 6000 are
  // measured separately.
  const std::string device_part =
      device ? fmt::format("\"{}\" free={}", device->id, device->free_mib) : std::string("no device");
  return fmt::format("{}|{}|{}|slots={} ctx={} kv={} margin={}", file.path.string(), file.size, device_part,
                     shape.slots, shape.ctx_per_slot, static_cast<int>(shape.kv), shape.margin_mib);
}

// A measurement of the added model's file, kept once it succeeds. Asks for
// the same one while it runs (the model list and the form, right after the
// file was added) take its result rather than run the program again.
async::Task<Result<MemoryPlan>> measured_plan(const RuntimeFolders& folders, LaunchRecords& records,
                                              const FileOnDisk& weights, const std::optional<Device>& device,
                                              const Shape& shape, std::uint64_t ram_total_mib,
                                              std::chrono::milliseconds limit) {
  const std::string key = measurement_key(weights, device, shape);
  // Goes round again only after a wait that ended without a result; the next ask may then get a
  // stored plan, another wait or the turn itself.
  for (;;) {
    auto turn = records.measure(key);
    if (auto* known = std::get_if<MemoryPlan>(&turn)) co_return std::move(*known);
    if (auto* later = std::get_if<LaunchRecords::MeasuredLater>(&turn)) {
      auto receiving = later->receive();
      // The outer result tells whether the one measuring answered at all. The inner one is its
      // answer, and a failed measurement is passed on as it stands, not repeated.
      Result<Result<MemoryPlan>> shared = co_await std::move(receiving);
      if (shared) co_return std::move(*shared);
      continue;  // the one measuring was abandoned
    }
    // Held across the run, so that leaving this scope in any way releases the waiters.
    LaunchRecords::Measuring measuring = std::get<LaunchRecords::Measuring>(std::move(turn));
    const auto program = folders.backend_binary_path(device ? device->runtime : std::nullopt, "llama-fit-params");
    const server::MeasureShape measured{shape.slots, shape.ctx_per_slot, shape.kv, shape.margin_mib};
    Result<MemoryPlan> plan =
        co_await server::measure_model(program, weights.path, measured, device, ram_total_mib, limit);
    // A run cut short by this ask's cancellation says nothing to the others.
    const async::asio::cancellation_state cancelling = co_await async::asio::this_coro::cancellation_state;
    // Without finish the destructor drops the waiters' senders; they loop, and one of them takes
    // over the measurement.
    if (cancelling.cancelled() == async::asio::cancellation_type::none) std::move(measuring).finish(plan);
    co_return plan;
  }
}

async::Task<Result<MemoryPlan>> plan_for(const RuntimeFolders& folders, LaunchRecords& records,
                                         const FitSubject& subject, const Hardware& hardware,
                                         const std::optional<Device>& device, const Shape& shape,
                                         std::chrono::milliseconds limit) {
  if (!subject.model.custom) co_return plan_memory_placement(subject.model.entry, hardware, device, shape);
  if (!subject.weights) {
    co_return fail(Problem("placementFailed").with_detail("llama-fit-params could not measure the model").into_error());
  }
  co_return co_await measured_plan(folders, records, *subject.weights, device, shape, hardware.ram_total_mib, limit);
}

}  // namespace

FitSubject read_fit_subject(const RuntimeFolders& folders, ModelView model, const std::filesystem::path& models_dir) {
  FitSubject subject{std::move(model), std::nullopt, std::nullopt};
  const ModelEntry& entry = subject.model.entry;
  const CustomModel* custom = subject.model.custom_model();
  // Size and path are taken only when the model's files are all there, so weights being set means
  // the model can be loaded from disk.
  if (folders.model_files_present(entry, custom, models_dir)) {
    subject.weights = file_with_size(folders.resolve_model_file(entry, custom, models_dir));
  }
  if (auto projector = folders.locate_model_files(entry, custom, models_dir)) {
    subject.projector = FileOnDisk{std::move(projector->first), projector->second};
  }
  return subject;
}

Shape serving_shape(const FitSubject& subject, const RuntimeSettings& runtime, const std::optional<Device>& device) {
  Shape shape = plan_context(subject.model.entry, runtime, device);
  // The projector needs room beside the model, so its size is added to the margin kept free: a
  // file of 1.5 MiB adds 2.
  if (subject.projector) shape.margin_mib += mib_rounded_up(subject.projector->size);
  return shape;
}

async::Task<Result<PlannedFit>> plan_fit(const RuntimeFolders& folders, LaunchRecords& records,
                                         const FitSubject& subject, const Hardware& hardware,
                                         const std::optional<Device>& device, Shape shape,
                                         std::chrono::milliseconds limit) {
  ZQV_CO_TRY(MemoryPlan plan, co_await plan_for(folders, records, subject, hardware, device, shape, limit));
  // Tried once at most. The smaller plan is returned whatever its verdict, and the caller has to
  // take the shape that comes with it.
  if (std::optional<Shape> fewer = with_fewer_slots(shape, plan.verdict)) {
    ZQV_CO_TRY(MemoryPlan smaller, co_await plan_for(folders, records, subject, hardware, device, *fewer, limit));
    co_return PlannedFit{*fewer, std::move(smaller)};
  }
  co_return PlannedFit{shape, std::move(plan)};
}

async::Task<std::optional<SlotsInfo>> model_fit(const RuntimeFolders& folders, LaunchRecords& records,
                                                const FitSubject& subject, const Hardware& hardware,
                                                const RuntimeSettings& runtime, std::chrono::milliseconds limit) {
  Result<std::optional<Device>> chosen = validate_device_choice(hardware, runtime);
  // A device choice that doesn't validate is estimated as the processor alone, where a start would
  // end with the error.
  const std::optional<Device> device = chosen ? *chosen : std::optional<Device>();
  const Shape shape = serving_shape(subject, runtime, device);
  Result<PlannedFit> planned = co_await plan_fit(folders, records, subject, hardware, device, shape, limit);
  if (!planned) co_return std::nullopt;
  SlotsInfo info;
  info.plan = std::move(planned->plan);
  info.slots = planned->shape.slots;
  info.ctx_per_slot = planned->shape.ctx_per_slot;
  // Uses the planned number of slots, which may be lower than the settings ask for, so the default
  // is comparable with the context reported beside it.
  info.default_ctx_per_slot = context_per_slot(
      subject.model.entry, device ? std::optional(device->total_mib) : std::nullopt, planned->shape.slots);
  co_return info;
}

}  // namespace zqv::runtime
