/*
 * Passes one sample of many state records through expect_round_trip, which gets the record and a
 * label. The samples fill optional members, nested lists and variants with something other than
 * their defaults where they can, because a member lost on the way would go unnoticed if it held
 * its default. The exact text of many of these records is pinned in the neighbouring tests, not
 * here.
 */
#include <gtest/gtest.h>

#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/media.hpp"
#include "zqv-records/state/offered_models.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-records/state/usage.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::expect_round_trip;

TEST(StateRecords, RoundTrip) {
  expect_round_trip(MemoryPlan{NeedsMoreRam{1, 2}, std::nullopt, 3, 4, 5}, "MemoryPlan");
  // The entry name "n" isn't derived from the key; reading a cache must not depend on that. Zeros
  // and an empty runtime version are valid values too.
  expect_round_trip(PlacementCache{{"n", Cached{PlacementKey{"file:/m:5", "cpu", 0, 0, 0, KvPrecision::f16, 0, ""},
                                                Placement{{"-ngl", "0"}, 0, 9}}}},
                    "PlacementCache");
  expect_round_trip(BenchResult{0, "m", "cuda0", 1, 0.5, 2, 1e-9}, "BenchResult");
  expect_round_trip(download::State{"u", 1, "d", 2, {0, 5}}, "State");
  expect_round_trip(Progress{Phase::done, 1, 1, 0}, "Progress");

  // Sets only some members, so the note mixes filled and absent optionals.
  Note note;
  note.id = "i";
  note.kind = "image";
  note.width = 1;
  note.tokens = NoteTokens{3, 4};
  note.model_id = "m";
  expect_round_trip(note, "Note");
  expect_round_trip(
      ImagePage{{ImageItem{"i", "/media/2026-03/a.png", "image/png", 1, 2, "c", "p", "m", "s", "t"}}, true},
      "ImagePage");
  expect_round_trip(MediaRef(FolderPicture{"data:image/png;base64,AA", "image/png"}), "MediaRef");

  Hardware hardware;
  hardware.devices = {Device{"cuda0", "CUDA", "RTX", 1, 2, true, "cuda-13.4"}};
  hardware.physical_cores = 16;
  hardware.performance_cpu_mask = "0xff";
  expect_round_trip(hardware, "Hardware");
  // Runs the alternatives separately, since each has its own members behind the kind tag.
  for (const GpuOffer& offer : {GpuOffer(GpuAddOnOffer{"c", AddOn{"i", "l", 1}}), GpuOffer(DriverTooOld{"c", "1", 2}),
                                GpuOffer(GpuNotWorking{"c"})})
    expect_round_trip(offer, "GpuOffer");
  ComponentRow row;
  // status_test.cpp shows that a row with nothing provided is written without this member, so it
  // needs content here to be tested at all.
  row.component.provides.bin_dirs = {"bin"};
  row.bundled = true;
  expect_round_trip(row, "ComponentRow");

  usage::File file;
  file.cleared_at = "2026-03-01T00:00:00+00:00";
  // Indexing creates the day and the "local" entry on the way.
  file.days["d"]["local"].images = {7};
  expect_round_trip(file, "usage File");
  expect_round_trip(usage::UsageReport{"a",
                                       "b",
                                       {{"b", {{"local", {}}}}},
                                       {{"local", {std::nullopt, usage::Place::computer}}},
                                       {{"img", "Img"}},
                                       "/u.json"},
                    "UsageReport");

  // The variable A appears twice and both must survive in order, which works because env is a list
  // of pairs and not a map.
  expect_round_trip(LaunchInfo{"/h", "/w", {{"A", "1"}, {"A", "2"}}}, "LaunchInfo");
  expect_round_trip(SmokeResult{false, std::nullopt, std::nullopt, 300000, Problem("timeout")}, "SmokeResult");
  expect_round_trip(ProviderEntry{"xai", "xAI", "https://api.x.ai/v1", "https://console.x.ai", true}, "ProviderEntry");
  // Tools is false here and not absent; the two must stay distinct after reading.
  expect_round_trip(OfferedModel{"m", "M", 1, true, false, true}, "OfferedModel");
  expect_round_trip(Event(QueueStatus{{}, {{"t", 1, 2}}}), "Event");
  expect_round_trip(SlotsInfo{MemoryPlan{FitsInVram{1}, "cuda0", 1, 2, 3}, 1, 2, 3}, "SlotsInfo");
}

}  // namespace
}  // namespace zqv::runtime
