#pragma once
// The add-ons page ("Marketplace") as the runtime hands it to the front end:
// one view per add-on, built from the catalog, the registry, the agent's
// MCP server table and the skills; and the small rules applied to catalog
// items on the way (references, logos).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-runtime/addons/catalog.hpp"

namespace zqv::runtime::addons {

enum class Origin { builtin, marrowby, publisher, user, plugin };
inline json::Names<Origin> describe(json::Tag<Origin>) {
  return {"builtin", "marrowby", "publisher", "user", "plugin"};
}

enum class AddOnState {
  available,
  installed,
  unsupported,     // needs a newer version of the app
  other_computer,  // not built for this kind of computer
  changed,         // its files changed after it was got; unused until got again
};
inline json::Names<AddOnState> describe(json::Tag<AddOnState>) {
  return {"available", "installed", "unsupported", "otherComputer", "changed"};
}

// What an add-on brings: tool servers, skills or both.
enum class AddOnCapability { tools, skills };
inline json::Names<AddOnCapability> describe(json::Tag<AddOnCapability>) { return {"tools", "skills"}; }

// Who switches the add-on on and off.
enum class Toggle { runtime, codex, none };
inline json::Names<Toggle> describe(json::Tag<Toggle>) { return {"runtime", "codex", "none"}; }

// Which editor the page opens for it.
enum class AddOnEdit { none, server, skill };
inline json::Names<AddOnEdit> describe(json::Tag<AddOnEdit>) { return {"none", "server", "skill"}; }

// The pieces an add-on installs.
struct ServerPiece {
  std::string name;  // in the agent's MCP server table
  friend bool operator==(const ServerPiece&, const ServerPiece&) = default;
};
inline json::Fields<ServerPiece> describe(json::Tag<ServerPiece>) {
  return json::Fields<ServerPiece>("Server").req("name", &ServerPiece::name);
}
struct SkillPiece {
  std::string name;
  friend bool operator==(const SkillPiece&, const SkillPiece&) = default;
};
inline json::Fields<SkillPiece> describe(json::Tag<SkillPiece>) {
  return json::Fields<SkillPiece>("Skill").req("name", &SkillPiece::name);
}
struct PluginPiece {
  std::string id;  // an agent plugin
  friend bool operator==(const PluginPiece&, const PluginPiece&) = default;
};
inline json::Fields<PluginPiece> describe(json::Tag<PluginPiece>) {
  return json::Fields<PluginPiece>("Plugin").req("id", &PluginPiece::id);
}
using AddOnKind = std::variant<ServerPiece, SkillPiece, PluginPiece>;
inline json::Tagged<AddOnKind> describe(json::Tag<AddOnKind>) {
  return json::Tagged<AddOnKind>("AddOnKind", "kind")
      .variant<ServerPiece>("server")
      .variant<SkillPiece>("skill")
      .variant<PluginPiece>("plugin");
}

// What the person may do with an add-on.
struct Manage {
  Toggle toggle = Toggle::none;
  AddOnEdit edit = AddOnEdit::none;
  bool remove = false;
  friend bool operator==(const Manage&, const Manage&) = default;
};
inline json::Fields<Manage> describe(json::Tag<Manage>) {
  return json::Fields<Manage>("Manage")
      .req("toggle", &Manage::toggle)
      .req("edit", &Manage::edit)
      .req("remove", &Manage::remove);
}

struct AddOnView {
  std::string id;  // its reference: "cat:" + item id, "server:" + name, ...
  Origin origin = Origin::builtin;
  std::vector<AddOnCapability> kinds;
  std::string name;  // in the interface language
  std::string tagline;
  std::string description;
  std::vector<std::string> tasks;
  std::vector<std::string> prompts;
  std::vector<std::string> categories;
  std::optional<Icon> icon;
  std::optional<std::string> publisher;
  Offer offer;
  std::optional<Network> network;
  AddOnState state = AddOnState::available;
  bool enabled = false;
  bool sign_in = false;  // the person must still sign in to finish setting it up
  std::vector<AddOnKind> parts;
  Manage manage;
  bool update = false;          // a newer version is available
  bool needs_add_on = false;    // a runtime add-on it depends on is missing
  bool removes_add_on = false;  // removing it also removes that runtime add-on
  friend bool operator==(const AddOnView&, const AddOnView&) = default;
};
inline json::Fields<AddOnView> describe(json::Tag<AddOnView>) {
  return json::Fields<AddOnView>("AddOnView")
      .req("id", &AddOnView::id)
      .req("origin", &AddOnView::origin)
      .req("kinds", &AddOnView::kinds)
      .req("name", &AddOnView::name)
      .req("tagline", &AddOnView::tagline)
      .req("description", &AddOnView::description)
      .req("tasks", &AddOnView::tasks)
      .req("prompts", &AddOnView::prompts)
      .req("categories", &AddOnView::categories)
      .opt("icon", &AddOnView::icon)
      .opt("publisher", &AddOnView::publisher)
      .req("offer", &AddOnView::offer)
      .opt("network", &AddOnView::network)
      .req("state", &AddOnView::state)
      .req("enabled", &AddOnView::enabled)
      .req("signIn", &AddOnView::sign_in)
      .req("parts", &AddOnView::parts)
      .req("manage", &AddOnView::manage)
      .req("update", &AddOnView::update)
      .req("needsAddOn", &AddOnView::needs_add_on)
      .req("removesAddOn", &AddOnView::removes_add_on);
}

struct CategoryView {
  std::string id;
  std::string name;  // in the interface language
  friend bool operator==(const CategoryView&, const CategoryView&) = default;
};
inline json::Fields<CategoryView> describe(json::Tag<CategoryView>) {
  return json::Fields<CategoryView>("CategoryView").req("id", &CategoryView::id).req("name", &CategoryView::name);
}

struct CatalogInfo {
  std::optional<std::uint64_t> saved_at;  // when the catalog copy in use was saved
  friend bool operator==(const CatalogInfo&, const CatalogInfo&) = default;
};
inline json::Fields<CatalogInfo> describe(json::Tag<CatalogInfo>) {
  return json::Fields<CatalogInfo>("CatalogInfo").opt("savedAt", &CatalogInfo::saved_at);
}

struct AddOnsView {
  std::vector<CategoryView> categories;
  std::vector<AddOnView> items;
  CatalogInfo catalog;
  friend bool operator==(const AddOnsView&, const AddOnsView&) = default;
};
inline json::Fields<AddOnsView> describe(json::Tag<AddOnsView>) {
  return json::Fields<AddOnsView>("AddOnsView")
      .req("categories", &AddOnsView::categories)
      .req("items", &AddOnsView::items)
      .req("catalog", &AddOnsView::catalog);
}

// The reference of a catalog item's view: "cat:" + its id.
std::string catalog_reference(std::string_view item_id);

// Before the view of `item` is added: removes every view already holding
// its reference, keeping the others' order.
void addon_view_reference(std::vector<AddOnView>& views, const Item& item);

// A logo reaches a view only when it is 22 to 49152 bytes long and starts
// with "data:image/png;base64," or "data:image/svg+xml;base64,".
bool logo_accepted(std::string_view logo);
// The icon of a view: glyph and tint as they are, the logo only when accepted.
Icon view_icon(const Icon& icon);

// The tool server an add-on reference stands for: "server:" + name is that
// server; "cat:" + id is the one built-in server named by the parts of the
// built-in item with that id. Anything else fails with the problem
// "addonUnknown" whose "id" is the whole reference.
Result<std::string> server_for_reference(std::string_view reference);

}  // namespace zqv::runtime::addons
