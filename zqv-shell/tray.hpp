#pragma once
// The tray icon with its menu. Main thread only.
//
// A left click on the icon (a StatusNotifier host's activation, or the
// release of the left button on an XEmbed tray) is reported as the icon's
// click; the menu opens on a right click. The title is the text shown beside
// the icon where the host supports one.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::shell {

struct TrayItem {
  std::string id;  // reported to the activation callback
  std::string label;
  bool enabled = true;     // false: greyed, not clickable
  bool separator = false;  // a separator line; id and label are ignored

  static TrayItem line() { return TrayItem{{}, {}, true, true}; }
};

struct TrayOptions {
  std::string id;        // names the icon on the bus, e.g. the app id
  std::string icon_png;  // PNG bytes of the icon
  std::string tooltip;
};

class Tray {
 public:
  using Activate = std::function<void(const std::string& item_id)>;
  using Click = std::function<void()>;

  // Shows the icon with `items` as its menu: `on_activate` hears the menu's
  // clicks, `on_click` the icon's. Fails with "tray icon is a PNG" when the
  // icon does not decode.
  static Result<std::unique_ptr<Tray>> create(TrayOptions options, const std::vector<TrayItem>& items,
                                              Activate on_activate, Click on_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the whole menu.
  void set_menu(const std::vector<TrayItem>& items);
  // Changes one item's text in place; false when the menu has no item with that id.
  bool set_item_label(std::string_view id, std::string_view label);
  // The text beside the icon; empty for none.
  void set_title(std::string_view title);
  void set_tooltip(std::string_view tooltip);
  // Asks the tray host to draw attention to the icon (the item's
  // "NeedsAttention" status), or stops asking.
  void set_attention(bool on);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqv::shell
