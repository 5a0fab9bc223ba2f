/*
 * Turns tray state into menu items, a status line and the icon's look, using nothing but the
 * arguments, so no locks are needed here. The item ids are a contract with tray_menu_event() and
 * with the relabelling of "status" in place, while the labels follow the language. A present
 * status line stands for a running download in both the menu and the look.
 */
#include "apps/desktop/tray_menu.hpp"

#include "apps/desktop/i18n.hpp"
#include "zqv-core/text/clean.hpp"

namespace zqv::desktop {
namespace {

shell::TrayItem item(std::string id, std::string label, bool enabled = true) {
  return shell::TrayItem{std::move(id), std::move(label), enabled, false};
}

constexpr std::string_view kProductName = "Quorlin";

}  // namespace

// An empty view gives six entries, separators included; one with everything set gives twelve. The
// optional parts sit between fixed items, so two separators never meet.
std::vector<shell::TrayItem> tray_menu_items(const TrayView& view) {
  std::vector<shell::TrayItem> items;
  items.push_back(item("open", translate(view.lang, "tray.open")));
  items.push_back(item("quick", translate(view.lang, "tray.quickAsk")));
  items.push_back(shell::TrayItem::line());
  if (view.waiting) items.push_back(item("waiting", translate(view.lang, "tray.waiting")));
  // The label arrives ready-made and is not translated here; the item is greyed because it only
  // informs.
  if (view.next) items.push_back(item("next", *view.next, false));
  if (view.unread > 0) {
    items.push_back(item("unread", translate(view.lang, "tray.unread", {{"count", std::to_string(view.unread)}})));
  }
  items.push_back(item("schedule", translate(view.lang, "tray.schedule")));
  if (view.status) {
    items.push_back(shell::TrayItem::line());
    items.push_back(item("status", *view.status, false));
    items.push_back(item("pause", translate(view.lang, "tray.pause")));
  }
  items.push_back(shell::TrayItem::line());
  items.push_back(item("quit", translate(view.lang, "tray.quit")));
  return items;
}

std::uint64_t download_percent(const runtime::Progress& progress) {
  if (progress.total == 0) return 0;
  // Widened so a large `done` cannot overflow the multiplication.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(progress.done) * 100 / progress.total);
}

std::optional<std::string> download_status_line(const runtime::DownloadStatus& download, std::string_view lang) {
  // Having no line is the signal that takes the status and "Pause download" items out of the menu.
  if (download.state != runtime::DownloadState::running) return std::nullopt;
  if (download.progress.phase == runtime::Phase::verifying) {
    return translate(lang, "tray.verifying", {{"name", text::text_line(download.file)}});
  }
  return translate(
      lang, "tray.downloading",
      {{"name", text::text_line(download.file)}, {"percent", std::to_string(download_percent(download.progress))}});
}

std::optional<runtime::DownloadStatus> download_update(const std::optional<runtime::DownloadStatus>& last,
                                                       const std::optional<runtime::DownloadStatus>& now) {
  if (now == last) return std::nullopt;
  if (now) return now;
  // Past the equality check an empty `now` means that `last` holds a value, so it can be
  // dereferenced.
  if (last->state != runtime::DownloadState::running) return std::nullopt;
  runtime::DownloadStatus ended = *last;
  // How the download ended can't be told from its absence. Any state but running would do, since
  // each makes download_status_line() answer nothing.
  ended.state = runtime::DownloadState::done;
  return ended;
}

TrayLook download_look(const std::optional<std::string>& status, std::uint64_t percent, std::uint64_t unread) {
  TrayLook look;
  look.tooltip = status ? *status : std::string(kProductName);
  // A status hides the unread count: 42 percent with 3 unread shows "42%". Without one the percent
  // is ignored and the title is "3", or empty at zero.
  if (status) look.title = std::to_string(percent) + "%";
  else if (unread > 0) look.title = std::to_string(unread);
  return look;
}

TrayLook unread_look(std::uint64_t unread, std::string_view lang) {
  if (unread == 0) return TrayLook{"", std::string(kProductName)};
  const std::string count = std::to_string(unread);
  return TrayLook{count, translate(lang, "tray.unread", {{"count", count}})};
}

}  // namespace zqv::desktop
