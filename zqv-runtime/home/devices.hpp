#pragma once
// The compute device the local model server uses when the user chose none:
// the GPU interface the server runs best on, then the most memory.

#include <optional>
#include <span>
#include <string_view>

#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime::home {

// 0 "CUDA", 1 "ROCm"/"HIP", 2 "Metal"/"MTL", 3 "Vulkan", 9 anything else
// (exact, case-sensitive).
int backend_preference(std::string_view backend);

// Devices without memory figures don't count; a lower rank wins, then more
// memory; the earliest device wins a full tie.
std::optional<Device> preferred_device(std::span<const Device> devices);

}  // namespace zqv::runtime::home
