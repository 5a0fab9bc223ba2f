#pragma once
// Images built into the executable.

#include <string_view>

namespace zqv::desktop {

// The tray icon: a 64 x 64 PNG with an alpha channel.
std::string_view tray_icon_png();

}  // namespace zqv::desktop
