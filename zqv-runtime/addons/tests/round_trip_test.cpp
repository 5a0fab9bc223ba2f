/*
 * Passes well-filled add-on records through expect_round_trip, which checks that they survive
 * being written and read again.
 */
#include <gtest/gtest.h>

#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/addons/registry.hpp"
#include "zqv-runtime/addons/views.hpp"

namespace zqv::runtime::addons {
namespace {

using testing::expect_round_trip;

TEST(AddonRecords, RoundTrip) {
  const Catalog& builtin = builtin_addon_catalog();
  expect_round_trip(builtin, "built-in catalog");
  Item item = builtin.items.at(0);
  // An empty list isn't the same as no list: it must not come back as an absent value.
  item.platforms = std::vector<std::string>{};
  item.offer = Paid{"€4"};
  item.icon.logo = "data:image/svg+xml;base64,PHN2Zz4=";
  // One part of each kind is included, so that every alternative is written and read, even the
  // unknown part and the unknown auth value.
  item.provides = {
      BuiltinPart{"documents"},
      RemoteServerPart{"zq-x", "https://x/mcp", RemoteAuth::unknown, ToolLimits{{"a"}, {"b"}}},
      SkillPackPart{Package{"https://p", 1, "d"}, {}},
      SandboxedServerPart{"zq-y", Package{"https://t", 2, "e"}, Grants{{"https://api"}, {{"fs", json::Value::array()}}},
                          ToolLimits{}},
      RuntimePart{"python"},
      UnknownPart{},
  };
  expect_round_trip(item, "Item");
  expect_round_trip(Loose{2, 9, {json::Value::object()}, {json::Value(1)}}, "Loose");
  Registry registry;
  registry.schema = 2;
  // All three optional digests are set here, and the time is 0, a valid value that must not be
  // taken for a missing one.
  registry.items["x"] = Got{"1", "p", "t", "r", true, 0, item};
  expect_round_trip(registry, "Registry");

  AddOnView view;
  view.id = "server:x";
  view.origin = Origin::plugin;
  view.kinds = {AddOnCapability::skills};
  view.icon = Icon{"g", "t", std::nullopt};
  view.publisher = "P";
  view.network = Network::offline;
  view.state = AddOnState::changed;
  view.parts = {PluginPiece{"p"}};
  // The false at the end must survive as well.
  view.manage = Manage{Toggle::runtime, AddOnEdit::server, false};
  expect_round_trip(view, "AddOnView");
  expect_round_trip(AddOnsView{{{"read", "Read"}}, {view}, {1700000000}}, "AddOnsView");
}

}  // namespace
}  // namespace zqv::runtime::addons
