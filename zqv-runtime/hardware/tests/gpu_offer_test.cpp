// The advice about an unused NVIDIA card, case by case.

#include "zqv-runtime/hardware/gpu_offer.hpp"

#include <gtest/gtest.h>

namespace zqv::runtime::hardware {
namespace {

// gpu_offer reads only the backend and the name; the memory figures just fill the record.
Device device(std::string backend, std::string name) {
  return Device{backend + "0", backend, std::move(name), 8192, 8000, false, std::nullopt};
}

// The used memory stays none, since the advice depends on the total alone.
server::GpuRow adapter(std::string name, std::string driver, std::optional<std::uint64_t> total) {
  return server::GpuRow{std::move(name), std::move(driver), std::nullopt, total};
}

// The two files make a download of 100 + 23 = 123 bytes, the size the offers below expect. The
// minimum of 550 lies between the drivers 531.18 and 560.94 used in the table; passing none stands
// for a component without a minimum.
ComponentRow cuda_row(bool installed, std::optional<std::uint32_t> min_driver = 550) {
  ComponentRow row;
  row.component.id = "cuda-13.4";
  row.component.label = "NVIDIA CUDA 13.4";
  row.component.backend = "CUDA";
  row.component.min_driver = min_driver;
  row.component.files = {{"a.zip", "u", 100, ""}, {"b.zip", "u", 23, ""}};
  row.installed = installed;
  return row;
}

TEST(GpuOffer, DecidesFromDevicesCardsAndTheCudaComponent) {
  const std::vector<server::GpuRow> one_card = {adapter("RTX 4090", "560.94", 24576)};
  // One case: the three inputs of gpu_offer and its answer, where an empty expected value means no
  // advice.
  struct Row {
    const char* what;
    std::vector<Device> devices;
    std::vector<server::GpuRow> adapters;
    std::vector<ComponentRow> components;
    std::optional<GpuOffer> expected;
  };
  // The rows where a device already serves the card still have a card and a CUDA component that
  // isn't installed, so only the device check can silence the offer. In "the biggest card" the
  // unknown one comes last, where it would win if a missing total didn't count as 0. The driver
  // rows mark the component as installed, because the driver isn't looked at before that; "beta-1"
  // has no readable major version, so it can't be called too old.
  const Row rows[] = {
      {"CUDA already serves a device", {device("CUDA", "anything")}, one_card, {cuda_row(false)}, std::nullopt},
      {"another backend names the vendor",
       {device("Vulkan", "NVIDIA GeForce RTX 4090")},
       one_card,
       {cuda_row(false)},
       std::nullopt},
      {"the vendor in mixed case", {device("Vulkan", "my nViDiA card")}, one_card, {cuda_row(false)}, std::nullopt},
      {"no card", {device("Vulkan", "Radeon")}, {}, {cuda_row(false)}, std::nullopt},
      {"no CUDA component", {}, one_card, {}, std::nullopt},
      {"offer with the files' total",
       {device("Vulkan", "Radeon")},
       one_card,
       {cuda_row(false)},
       GpuAddOnOffer{"RTX 4090", AddOn{"cuda-13.4", "NVIDIA CUDA 13.4", 123}}},
      {"the biggest card",
       {},
       {adapter("small", "560", 8192), adapter("big", "560", 24576), adapter("unknown", "560", std::nullopt)},
       {cuda_row(false)},
       GpuAddOnOffer{"big", AddOn{"cuda-13.4", "NVIDIA CUDA 13.4", 123}}},
      {"the later of equal cards",
       {},
       {adapter("first", "560", 8192), adapter("second", "560", 8192)},
       {cuda_row(false)},
       GpuAddOnOffer{"second", AddOn{"cuda-13.4", "NVIDIA CUDA 13.4", 123}}},
      {"driver too old", {}, {adapter("card", "531.18", 1)}, {cuda_row(true)}, DriverTooOld{"card", "531.18", 550}},
      {"driver new enough", {}, {adapter("card", "560.94", 1)}, {cuda_row(true)}, GpuNotWorking{"card"}},
      {"driver unreadable", {}, {adapter("card", "beta-1", 1)}, {cuda_row(true)}, GpuNotWorking{"card"}},
      {"no minimum driver", {}, {adapter("card", "1.0", 1)}, {cuda_row(true, std::nullopt)}, GpuNotWorking{"card"}},
  };
  for (const Row& row : rows) EXPECT_EQ(gpu_offer(row.devices, row.adapters, row.components), row.expected) << row.what;
}

TEST(GpuOffer, DriverMajorVersion) {
  EXPECT_EQ(driver_major("531.18"), 531u);
  // Spaces around the number and a plus sign in front are accepted.
  EXPECT_EQ(driver_major(" +560 .94"), 560u);
  // Without a dot the whole text is the major version.
  EXPECT_EQ(driver_major("580"), 580u);
  // A letter in front is not skipped, so the version is none and not 580.
  EXPECT_EQ(driver_major("v580.1"), std::nullopt);
  EXPECT_EQ(driver_major(""), std::nullopt);
}

}  // namespace
}  // namespace zqv::runtime::hardware
