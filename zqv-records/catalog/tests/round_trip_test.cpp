/*
 * Passes the built-in catalogs, and records taken from them or built by hand, through
 * expect_round_trip. The label given with each value tells which record a check belongs to.
 */
#include <gtest/gtest.h>

#include "zqv-records/catalog/components.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::expect_round_trip;

TEST(CatalogRecords, RoundTrip) {
  const catalog::Catalog& models = catalog::builtin_model_catalog();
  expect_round_trip(models, "model catalog");
  ModelEntry entry = models.models.at(0);
  // The built-in entry has a vision file, is tuned and uses experts, so these edits reach the
  // opposite cases: an absent optional, false, the other variant and an empty list.
  entry.vision.reset();
  entry.tuned = false;
  entry.placement = PlacementMode::layers;
  entry.context_pool.clear();
  expect_round_trip(entry, "entry without vision");
  expect_round_trip(entry.memory, "ModelMemory");
  expect_round_trip(entry.invariants, "Invariants");
  expect_round_trip(entry.sampling, "SamplingPresets");
  expect_round_trip(entry.reasoning_budget, "ReasoningBudget");
  expect_round_trip(ContextTier{20480, 262144}, "ContextTier");
  expect_round_trip(entry.source, "FileSource");

  const components::Catalog& components = components::builtin_components_catalog();
  expect_round_trip(components, "components catalog");
  for (const Component& c : components.components) expect_round_trip(c, c.id.c_str());
  expect_round_trip(Provides{{"", "bin"}, {{"A", "1"}}}, "Provides");
  // The size is the largest 64-bit unsigned value; passing through a signed integer or a double
  // would change it.
  expect_round_trip(ComponentFile{"n", "https://h/n", 18446744073709551615u, "ab"}, "ComponentFile");
}

}  // namespace
}  // namespace zqv::runtime
