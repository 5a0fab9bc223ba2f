#pragma once
// What the tray shows, as plain values: the menu items, the download status
// line, and the icon's title and tooltip for a given state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-records/state/download.hpp"
#include "zqv-shell/tray.hpp"

namespace zqv::desktop {

// A snapshot of the tray's state.
struct TrayView {
  std::string lang = "en";
  std::optional<std::string> status;  // download line while a download runs
  std::optional<std::string> next;    // the next scheduled run
  std::uint64_t unread = 0;           // unread schedule notices
  bool waiting = false;               // a question of the agent waits for an answer
  bool attention = false;             // ... and came while the window was away
};

std::vector<shell::TrayItem> tray_menu_items(const TrayView& view);

// done * 100 / total, truncated; 0 when the total is unknown.
std::uint64_t download_percent(const runtime::Progress& progress);

// The status line for a running download, or nothing once it ended.
std::optional<std::string> download_status_line(const runtime::DownloadStatus& download, std::string_view lang);

// What the tray makes of the download in a new runtime status view, given the
// one it acted on last: nothing while it is unchanged (status views come for
// every settings change too); a download that left the view has ended, so its
// line goes.
std::optional<runtime::DownloadStatus> download_update(const std::optional<runtime::DownloadStatus>& last,
                                                       const std::optional<runtime::DownloadStatus>& now);

// The icon's title and tooltip while a download runs (`status` present) or not.
struct TrayLook {
  std::string title;  // empty: none
  std::string tooltip;
};
TrayLook download_look(const std::optional<std::string>& status, std::uint64_t percent, std::uint64_t unread);
TrayLook unread_look(std::uint64_t unread, std::string_view lang);

}  // namespace zqv::desktop
