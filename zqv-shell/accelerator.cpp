#include <algorithm>
#include <array>
#include <optional>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/shortcut.hpp"

namespace zqv::shell {

namespace {

enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct Name {
  std::string_view text;  // lower case
  std::string_view keysym;
};

constexpr std::array<std::pair<std::string_view, Modifier>, 12> kModifiers{{
    {"commandorcontrol", kControl},
    {"cmdorctrl", kControl},
    {"commandorctrl", kControl},
    {"cmdorcontrol", kControl},
    {"control", kControl},
    {"ctrl", kControl},
    {"shift", kShift},
    {"alt", kAlt},
    {"option", kAlt},
    {"super", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
}};

constexpr std::array kNamedKeys{
    Name{"space", "space"},
    Name{"enter", "Return"},
    Name{"return", "Return"},
    Name{"tab", "Tab"},
    Name{"escape", "Escape"},
    Name{"esc", "Escape"},
    Name{"backspace", "BackSpace"},
    Name{"delete", "Delete"},
    Name{"del", "Delete"},
    Name{"insert", "Insert"},
    Name{"home", "Home"},
    Name{"end", "End"},
    Name{"pageup", "Page_Up"},
    Name{"pagedown", "Page_Down"},
    Name{"up", "Up"},
    Name{"down", "Down"},
    Name{"left", "Left"},
    Name{"right", "Right"},
    Name{"arrowup", "Up"},
    Name{"arrowdown", "Down"},
    Name{"arrowleft", "Left"},
    Name{"arrowright", "Right"},
    Name{"plus", "plus"},
    Name{"minus", "minus"},
    Name{"-", "minus"},
    Name{"equal", "equal"},
    Name{"=", "equal"},
    Name{"comma", "comma"},
    Name{",", "comma"},
    Name{"period", "period"},
    Name{".", "period"},
    Name{"slash", "slash"},
    Name{"/", "slash"},
    Name{"backslash", "backslash"},
    Name{"\\", "backslash"},
    Name{"semicolon", "semicolon"},
    Name{";", "semicolon"},
    Name{"quote", "apostrophe"},
    Name{"'", "apostrophe"},
    Name{"backquote", "grave"},
    Name{"`", "grave"},
    Name{"bracketleft", "bracketleft"},
    Name{"[", "bracketleft"},
    Name{"bracketright", "bracketright"},
    Name{"]", "bracketright"},
};

bool is_number_in(std::string_view digits, int low, int high) {
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = std::stoi(std::string(digits));
  return n >= low && n <= high;
}

// The GTK keysym name for a key name (already lower case), or nothing.
std::optional<std::string> keysym_for(const std::string& key) {
  auto single = [](char c) -> std::optional<std::string> {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    return std::nullopt;
  };
  if (key.size() == 1) {
    if (auto s = single(key[0])) return s;
  }
  if (key.size() == 4 && key.starts_with("key") && key[3] >= 'a' && key[3] <= 'z') return single(key[3]);
  if (key.size() == 6 && key.starts_with("digit") && key[5] >= '0' && key[5] <= '9') return single(key[5]);
  if (key.size() == 7 && key.starts_with("numpad") && key[6] >= '0' && key[6] <= '9')
    return "KP_" + std::string(1, key[6]);
  if (key.size() >= 2 && key[0] == 'f' && is_number_in(std::string_view(key).substr(1), 1, 24))
    return "F" + key.substr(1);
  for (const auto& named : kNamedKeys)
    if (named.text == key) return std::string(named.keysym);
  return std::nullopt;
}

}  // namespace

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  // A refusal quotes the shortcut as the person sent it, cut.
  const std::string whole = text::quoted_input(accelerator);
  if (text::ascii_trim(accelerator).empty()) return fail("the shortcut is empty");

  unsigned modifiers = 0;
  std::optional<std::string> key;
  size_t start = 0;
  while (true) {
    size_t plus = accelerator.find('+', start);
    const size_t length = plus == std::string_view::npos ? std::string_view::npos : plus - start;
    std::string_view part = text::ascii_trim(accelerator.substr(start, length));
    if (part.empty()) return fail("the shortcut \"" + whole + "\" has an empty part");
    std::string name = text::ascii_lower(part);
    auto modifier =
        std::find_if(kModifiers.begin(), kModifiers.end(), [&](const auto& entry) { return entry.first == name; });
    if (modifier != kModifiers.end()) {
      modifiers |= modifier->second;
    } else if (auto sym = keysym_for(name)) {
      if (key) return fail("the shortcut \"" + whole + "\" has more than one key");
      key = std::move(sym);
    } else {
      return fail("\"" + text::quoted_input(part) + "\" is not a key or modifier name (in the shortcut \"" + whole +
                  "\")");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return fail("the shortcut \"" + whole + "\" has no key besides its modifiers");

  std::string out;
  if (modifiers & kControl) out += "<Control>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kSuper) out += "<Super>";
  return out + *key;
}

}  // namespace zqv::shell
