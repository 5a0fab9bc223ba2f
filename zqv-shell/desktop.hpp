#pragma once
// Small desktop services: notifications, opening addresses, revealing files.
// All but `notify_clickable` may be called from any thread.

#include <functional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::shell {

// Shows a desktop notification. Fails quickly when no notification server runs.
Result<void> notify(std::string_view app_name, std::string_view title, std::string_view body);

// The same with a click on the notification (its default action) running
// `on_click`. Main thread only: the click is delivered on its loop.
Result<void> notify_clickable(std::string_view app_name, std::string_view title, std::string_view body,
                              std::function<void()> on_click);

// Opens an http:, https:, mailto: or tel: address with the system's handler;
// any other scheme is refused.
Result<void> open_url(std::string_view url);

// Shows the item in the file manager, selected in its folder (the
// org.freedesktop.FileManager1 service), else opens the folder that holds it.
// `path` must be absolute; the item is never opened or run.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace zqv::shell
