#pragma once
// The advice about an NVIDIA card the model server doesn't put to work:
// install the CUDA backend, update the driver, or admit that the installed
// backend doesn't see the card. Pure: the facts come from the caller.

#include <optional>
#include <span>
#include <string_view>

#include "zqv-records/state/hardware.hpp"
#include "zqv-runtime/server/device_list.hpp"

namespace zqv::runtime::hardware {

// `devices`: what the installed llama-server builds list; `adapters`: what
// nvidia-smi reports; `components`: this build's components page.
std::optional<GpuOffer> gpu_offer(std::span<const Device> devices, std::span<const server::GpuRow> adapters,
                                  std::span<const ComponentRow> components);

// The driver's major version ("531.18" -> 531); none when it doesn't start with one.
std::optional<std::uint32_t> driver_major(std::string_view driver);

}  // namespace zqv::runtime::hardware
