#pragma once
// Reading llama-fit-params: the arguments it is run with, the memory rows
// it prints ("Host" and one per device: weights, context and compute MiB,
// then anything else), what they say about where a model fits, and the
// placement arguments it proposes. Pure text work; running it is elsewhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/settings/enums.hpp"
#include "zqv-records/state/fit.hpp"
#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime::server {

// The figures of the first line whose first word is `name` and that holds
// at least three unsigned decimals ("+" allowed); other words are skipped.
std::optional<std::vector<std::uint64_t>> fit_row_numbers(std::string_view output, std::string_view name);

// The measuring run's shape: the same the server would be started with.
std::vector<std::string> fit_params_base_args(const std::filesystem::path& model, std::uint32_t slots,
                                              std::uint32_t ctx_per_slot, KvPrecision kv,
                                              const std::optional<std::string>& device_id);
// The base arguments with fitting off and the memory printout on.
std::vector<std::string> fit_measure_args(std::vector<std::string> base);

// System memory kept back for everything else: an eighth, at least 4 GiB.
std::uint64_t ram_reserve_mib(std::uint64_t ram_total_mib);

// The plan a measurement gives; none when both rows are missing or all zero.
std::optional<MemoryPlan> plan_from_measurement(std::string_view output, const Device* device, std::uint64_t margin_mib,
                                                std::uint64_t ram_total_mib);

// The placement words of the first line starting with "-", without "-c"
// and its value; fails with "llama-fit-params printed no arguments".
Result<std::vector<std::string>> placement_args_from_output(std::string_view output);

// What the second run, with those words, says: the device's whole row, and
// the weights that found no place on the device or in its host row.
Placement placement_from_probe(std::vector<std::string> args, std::string_view output, std::string_view device_id,
                               std::uint64_t weights_mib);

}  // namespace zqv::runtime::server
