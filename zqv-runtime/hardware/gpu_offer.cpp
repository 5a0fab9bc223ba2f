/*
 * Turns what is known about devices, cards and components into one piece of advice, or none.
 * gpu_offer tries its cases in a fixed order and the first that fits decides, so the driver is
 * looked at only once the CUDA component is installed. It compares whole major versions, which
 * driver_major reads from the card's driver text.
 */
#include "zqv-runtime/hardware/gpu_offer.hpp"

#include <charconv>

#include "zqv-core/text/ascii.hpp"

namespace zqv::runtime::hardware {
namespace {

bool names_nvidia(std::string_view name) { return text::ascii_lower(name).find("nvidia") != std::string::npos; }

}  // namespace

std::optional<std::uint32_t> driver_major(std::string_view driver) {
  std::string_view major = text::ascii_trim(driver.substr(0, driver.find('.')));
  // std::from_chars takes no plus sign, so one is dropped here: " +560 .94" is cut to " +560 ",
  // trimmed to "+560" and read as 560.
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
  // Text after the digits or a number too big for 32 bits gives none, not a partial value.
  if (major.empty() || error != std::errc() || end != major.data() + major.size()) return std::nullopt;
  return value;
}

std::optional<GpuOffer> gpu_offer(std::span<const Device> devices, std::span<const server::GpuRow> adapters,
                                  std::span<const ComponentRow> components) {
  // A card some backend already serves needs no advice.
  for (const Device& device : devices)
    if (device.backend == "CUDA" || names_nvidia(device.name)) return std::nullopt;
  // Must come before adapters.front(), which needs at least one card.
  if (adapters.empty()) return std::nullopt;

  // The biggest card; the later one among equals.
  const server::GpuRow* card = &adapters.front();
  // An unknown total counts as 0, so it can't beat a card of known size.
  for (const server::GpuRow& adapter : adapters)
    if (adapter.total_mib.value_or(0) >= card->total_mib.value_or(0)) card = &adapter;

  const ComponentRow* cuda = nullptr;
  for (const ComponentRow& row : components)
    if (row.component.backend == "CUDA") {
      cuda = &row;
      break;
    }
  if (cuda == nullptr) return std::nullopt;

  if (!cuda->installed) {
    std::uint64_t size = 0;
    for (const ComponentFile& file : cuda->component.files) size += file.size;
    return GpuAddOnOffer{card->name, AddOn{cuda->component.id, cuda->component.label, size}};
  }
  const std::optional<std::uint32_t> have = driver_major(card->driver);
  const std::optional<std::uint32_t> need = cuda->component.min_driver;
  // Without both numbers nothing shows that the driver is too old, so the answer falls through to
  // GpuNotWorking.
  if (have && need && *have < *need) return DriverTooOld{card->name, card->driver, *need};
  return GpuNotWorking{card->name};
}

}  // namespace zqv::runtime::hardware
