#pragma once
// Global keyboard shortcuts (X11 key grabs). Main thread only.
//
// Accelerators are written the product's way: modifiers and one key joined by
// "+", case-insensitive, such as "CommandOrControl+Shift+Space".
//   Modifiers: CommandOrControl (CmdOrCtrl, CommandOrCtrl, CmdOrControl),
//   Control (Ctrl), Shift, Alt (Option), Super (Cmd, Command, Meta).
//   Keys: A-Z, 0-9, F1-F24, Space, Enter (Return), Tab, Escape (Esc),
//   Backspace, Delete (Del), Insert, Home, End, PageUp, PageDown, Up, Down,
//   Left, Right (also ArrowUp...), Plus, Minus, Equal, Comma, Period, Slash,
//   Backslash, Semicolon, Quote, Backquote, BracketLeft, BracketRight,
//   KeyA-KeyZ, Digit0-Digit9, Numpad0-Numpad9.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::shell {

// "CommandOrControl+Shift+Space" -> "<Control><Shift>space" (GTK's accelerator
// form). Fails with a sentence naming what is wrong.
Result<std::string> gtk_accelerator(std::string_view accelerator);

class GlobalShortcuts {
 public:
  GlobalShortcuts();
  ~GlobalShortcuts();  // releases every shortcut it holds
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the accelerator system-wide; `on_press` runs on the main thread on
  // each key press (not on release). Fails when the text does not parse, when
  // the display has no global grabs (not X11), or when another client holds it.
  Result<void> add(std::string_view accelerator, std::function<void()> on_press);
  // Releases every shortcut this object holds.
  Result<void> remove_all();

  struct Binding;

 private:
  std::map<std::string, std::unique_ptr<Binding>> bindings_;  // by GTK accelerator
};

}  // namespace zqv::shell
