/*
 * Checks the exact JSON form of the views and the rules for references, logos and server lookup.
 * Comparing whole texts pins member names, enum spellings and the handling of absent values, so a
 * changed describe function shows up here. The server lookups depend on the contents of the
 * built-in catalog, not on items made for the test.
 */
#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/addons/views.hpp"

namespace zqv::runtime::addons {
namespace {

using testing::value_text;

// Sets the id alone; the other members keep their defaults, which ValueForm then finds in the
// JSON.
AddOnView view(std::string id) {
  AddOnView v;
  v.id = std::move(id);
  return v;
}

TEST(AddOnView, ValueForm) {
  AddOnView v = view("cat:document-reader");
  v.origin = Origin::marrowby;
  v.kinds = {AddOnCapability::tools, AddOnCapability::skills};
  v.name = "Document reader";
  v.offer = Paid{"$2"};
  v.state = AddOnState::other_computer;
  v.parts = {ServerPiece{"documents"}, SkillPiece{"pdf"}, PluginPiece{"p1"}};
  v.manage = Manage{Toggle::codex, AddOnEdit::skill, true};
  // Members are expected in alphabetical order, and an absent icon, network or publisher as null.
  EXPECT_EQ(value_text(v),
            R"({"categories":[],"description":"","enabled":false,"icon":null,"id":"cat:document-reader",)"
            R"("kinds":["tools","skills"],"manage":{"edit":"skill","remove":true,"toggle":"codex"},)"
            R"("name":"Document reader","needsAddOn":false,"network":null,"offer":{"kind":"paid","price":"$2"},)"
            R"("origin":"marrowby","parts":[{"kind":"server","name":"documents"},{"kind":"skill","name":"pdf"},)"
            R"({"id":"p1","kind":"plugin"}],"prompts":[],"publisher":null,"removesAddOn":false,"signIn":false,)"
            R"("state":"otherComputer","tagline":"","tasks":[],"update":false})");
  v.icon = Icon{"globe", "sky", std::nullopt};
  v.network = Network::online;
  const json::Value value = json::to_value(v).value();
  // Inside an icon an absent logo is left out, whereas an absent icon in a view is written as
  // null.
  EXPECT_EQ(json::to_compact(value["icon"]), R"({"glyph":"globe","tint":"sky"})");
  EXPECT_EQ(value["network"], "online");

  AddOnsView page{{{"read", "Read documents"}}, {}, {std::nullopt}};
  EXPECT_EQ(value_text(page),
            R"({"catalog":{"savedAt":null},"categories":[{"id":"read","name":"Read documents"}],"items":[]})");
  page.catalog.saved_at = 1760000000;
  EXPECT_EQ(json::write_compact(page.catalog).value(), R"({"savedAt":1760000000})");
}

TEST(AddOnView, ReferencesAreReplaced) {
  std::vector<AddOnView> views = {view("cat:web-search"), view("server:x"), view("cat:web-search"), view("skill:y")};
  Item item;
  item.id = "web-search";
  // Both views with the reference go, not just the first, and the item's own view isn't added by
  // this call.
  addon_view_reference(views, item);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, "server:x");
  EXPECT_EQ(views[1].id, "skill:y");
}

TEST(AddOnView, LogoRule) {
  const std::string png = "data:image/png;base64,";
  const std::string svg = "data:image/svg+xml;base64,";
  // The bare PNG prefix is exactly 22 bytes, the lower limit, so it passes without image data.
  EXPECT_TRUE(logo_accepted(png));
  EXPECT_TRUE(logo_accepted(svg + "PHN2Zz4="));
  // The upper limit counts the prefix too: 22 + 49130 = 49152 passes, and one more byte is
  // refused.
  EXPECT_TRUE(logo_accepted(png + std::string(49152 - png.size(), 'A')));
  EXPECT_FALSE(logo_accepted(png + std::string(49153 - png.size(), 'A')));
  EXPECT_FALSE(logo_accepted("data:image/jpeg;base64,AAAA"));
  EXPECT_FALSE(logo_accepted("data:image/png;base64"));
  EXPECT_FALSE(logo_accepted("https://example.com/logo.png"));
  EXPECT_EQ(view_icon({"g", "t", "data:image/jpeg;base64,AAAA"}), (Icon{"g", "t", std::nullopt}));
  EXPECT_EQ(view_icon({"g", "t", png + "AA"}), (Icon{"g", "t", png + "AA"}));
}

TEST(AddOnView, ReferencesNameTheirServer) {
  // The item id and its server's name differ, so the name can't be cut out of a "cat:" reference.
  EXPECT_EQ(server_for_reference("cat:web-search").value(), "web");
  EXPECT_EQ(server_for_reference("cat:document-reader").value(), "documents");
  EXPECT_EQ(server_for_reference("server:mine").value(), "mine");
  // These fail for different reasons: an id not in the catalog, a prefix without a server, an
  // empty id and no prefix.
  for (std::string_view unknown : {"cat:nothing", "skill:x", "cat:", "web-search"}) {
    Result<std::string> r = server_for_reference(unknown);
    ASSERT_FALSE(r) << unknown;
    const Problem p = Problem::from_error(r.error());
    EXPECT_EQ(p.code, "addonUnknown");
    EXPECT_EQ(p.params.at("id"), std::string(unknown));
  }
}

}  // namespace
}  // namespace zqv::runtime::addons
