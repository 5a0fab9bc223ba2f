#pragma once
// What llama-server says about the devices it can use ("--list-devices"),
// and what nvidia-smi says about the cards' memory. Pure text readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime::server {

// The devices after the "Available devices" header, in line order; lines
// that don't describe a device, or give it no memory, are skipped.
std::vector<Device> parse_device_list(std::string_view output);

// One line of `nvidia-smi --query-gpu=name,driver_version,memory.used,memory.total
// --format=csv,noheader,nounits`.
struct GpuRow {
  std::string name;  // may itself hold commas
  std::string driver;
  std::optional<std::uint64_t> used_mib;
  std::optional<std::uint64_t> total_mib;
  friend bool operator==(const GpuRow&, const GpuRow&) = default;
};

inline const std::vector<std::string> kGpuQueryArgs = {"--query-gpu=name,driver_version,memory.used,memory.total",
                                                       "--format=csv,noheader,nounits"};

std::vector<GpuRow> parse_gpu_query(std::string_view output);
// (used, total) of the rows that carry both.
std::vector<std::pair<std::uint64_t, std::uint64_t>> gpu_memory_pairs(const std::vector<GpuRow>& rows);
// The first card at least 98% full (its pair), when one is: the driver is
// then likely spilling into system memory.
std::optional<std::pair<std::uint64_t, std::uint64_t>> nearly_full_gpu(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs);

// A decimal with an optional leading "+"; none on any other character or overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace zqv::runtime::server
