/*
 * Chooses a device in one pass over the list, comparing backend ranks first and memory only within
 * a rank.
 */
#include "zqv-runtime/home/devices.hpp"

namespace zqv::runtime::home {

int backend_preference(std::string_view backend) {
  if (backend == "CUDA") return 0;
  if (backend == "ROCm" || backend == "HIP") return 1;
  if (backend == "Metal" || backend == "MTL") return 2;
  if (backend == "Vulkan") return 3;
  return 9;
}

std::optional<Device> preferred_device(std::span<const Device> devices) {
  const Device* best = nullptr;
  for (const Device& device : devices) {
    if (device.total_mib == 0) continue;
    if (!best) {
      best = &device;
      continue;
    }
    const int rank = backend_preference(device.backend);
    const int best_rank = backend_preference(best->backend);
    // Strict comparisons keep the earlier device on a tie. A CUDA card with 8 GiB beats a Vulkan
    // card with 24, while ROCm and HIP share a rank and compare by memory.
    if (rank < best_rank || (rank == best_rank && device.total_mib > best->total_mib)) best = &device;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace zqv::runtime::home
