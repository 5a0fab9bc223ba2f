#include "apps/desktop/embedded_assets.hpp"

#include "zqv-core/base/embed.hpp"

// ZQV_ASSETS_DIR is set by the build.
ZQV_EMBED_FILE(zqv_tray_icon, ZQV_ASSETS_DIR "/tray-icon.png");

namespace zqv::desktop {

std::string_view tray_icon_png() { return ZQV_EMBEDDED_VIEW(zqv_tray_icon); }

}  // namespace zqv::desktop
