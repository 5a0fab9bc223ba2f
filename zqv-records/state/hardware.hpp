#pragma once
// What the runtime shows about the machine: the compute devices and memory
// the probe found, the components page's rows, and the advice about a
// graphics card that isn't put to work.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-records/catalog/components.hpp"

namespace zqv::runtime {

// One compute device the model server can use.
struct Device {
  std::string id;       // as the model server names it
  std::string backend;  // the family that reported it ("CUDA")
  std::string name;
  std::uint64_t total_mib = 0;
  std::uint64_t free_mib = 0;
  bool unified = false;  // shares the computer's main memory
  // The runtime component whose programs serve this device; none: the
  // default programs folder.
  std::optional<std::string> runtime;
  friend bool operator==(const Device&, const Device&) = default;
};
inline json::Fields<Device> describe(json::Tag<Device>) {
  return json::Fields<Device>("Device")
      .req("id", &Device::id)
      .req("backend", &Device::backend)
      .req("name", &Device::name)
      .req("totalMib", &Device::total_mib)
      .req("freeMib", &Device::free_mib)
      .req("unified", &Device::unified)
      .opt("runtime", &Device::runtime);
}

struct Hardware {
  std::vector<Device> devices;  // in the order found
  std::uint64_t ram_total_mib = 0;
  std::uint64_t ram_available_mib = 0;
  std::optional<std::uint64_t> physical_cores;
  std::optional<std::uint64_t> performance_cores;  // on processors with two kinds of cores
  std::optional<std::string> performance_cpu_mask;
  std::string os{kPlatformOs};
  std::string arch{kPlatformArch};
  friend bool operator==(const Hardware&, const Hardware&) = default;
};
inline json::Fields<Hardware> describe(json::Tag<Hardware>) {
  return json::Fields<Hardware>("Hardware")
      .req("devices", &Hardware::devices)
      .req("ramTotalMib", &Hardware::ram_total_mib)
      .req("ramAvailableMib", &Hardware::ram_available_mib)
      .opt("physicalCores", &Hardware::physical_cores)
      .opt("performanceCores", &Hardware::performance_cores)
      .opt("performanceCpuMask", &Hardware::performance_cpu_mask)
      .req("os", &Hardware::os)
      .req("arch", &Hardware::arch);
}

// A row of the components page: the component, then whether it is here.
struct ComponentRow {
  Component component;
  bool installed = false;
  bool bundled = false;
  friend bool operator==(const ComponentRow&, const ComponentRow&) = default;
};
inline json::Fields<ComponentRow> describe(json::Tag<ComponentRow>) {
  return json::Fields<ComponentRow>("ComponentRow")
      .flatten(&ComponentRow::component)
      .req("installed", &ComponentRow::installed)
      .req("bundled", &ComponentRow::bundled);
}

// The download the graphics-card advice proposes.
struct AddOn {
  std::string id;  // the component's id
  std::string label;
  std::uint64_t size = 0;  // the sum of its files' sizes
  friend bool operator==(const AddOn&, const AddOn&) = default;
};
inline json::Fields<AddOn> describe(json::Tag<AddOn>) {
  return json::Fields<AddOn>("AddOn").req("id", &AddOn::id).req("label", &AddOn::label).req("size", &AddOn::size);
}

// An NVIDIA card is present but unused and the CUDA backend isn't installed.
struct GpuAddOnOffer {
  std::string card;
  AddOn add_on;
  friend bool operator==(const GpuAddOnOffer&, const GpuAddOnOffer&) = default;
};
inline json::Fields<GpuAddOnOffer> describe(json::Tag<GpuAddOnOffer>) {
  return json::Fields<GpuAddOnOffer>("Offer").req("card", &GpuAddOnOffer::card).req("addOn", &GpuAddOnOffer::add_on);
}
// The backend is installed but the driver is older than it needs.
struct DriverTooOld {
  std::string card;
  std::string have;  // the installed driver's version as it reports it
  std::uint32_t need = 0;
  friend bool operator==(const DriverTooOld&, const DriverTooOld&) = default;
};
inline json::Fields<DriverTooOld> describe(json::Tag<DriverTooOld>) {
  return json::Fields<DriverTooOld>("DriverTooOld")
      .req("card", &DriverTooOld::card)
      .req("have", &DriverTooOld::have)
      .req("need", &DriverTooOld::need);
}
// The backend is installed and the driver will do, yet the card doesn't show up.
struct GpuNotWorking {
  std::string card;
  friend bool operator==(const GpuNotWorking&, const GpuNotWorking&) = default;
};
inline json::Fields<GpuNotWorking> describe(json::Tag<GpuNotWorking>) {
  return json::Fields<GpuNotWorking>("NotWorking").req("card", &GpuNotWorking::card);
}
using GpuOffer = std::variant<GpuAddOnOffer, DriverTooOld, GpuNotWorking>;
inline json::Tagged<GpuOffer> describe(json::Tag<GpuOffer>) {
  return json::Tagged<GpuOffer>("GpuOffer", "kind")
      .variant<GpuAddOnOffer>("offer")
      .variant<DriverTooOld>("driverTooOld")
      .variant<GpuNotWorking>("notWorking");
}

}  // namespace zqv::runtime
