#pragma once
// The tray icon's live state. Producers on any thread (runtime downloads, the
// scheduler's next run, the front end's language) update it under short
// locks; everything that touches the icon is queued on the main thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/tray_menu.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/state/download.hpp"

namespace zqv::shell {
class App;
class Tray;
}  // namespace zqv::shell

namespace zqv::desktop {

struct Desktop;

class TrayState : public std::enable_shared_from_this<TrayState> {
 public:
  explicit TrayState(shell::App& app);
  ~TrayState();

  // Makes the icon with the menu for the current state, in the interface
  // language of the moment (main thread).
  Result<void> install(Desktop& desktop);

  // A runtime download advanced, ended or started.
  void download_progress(const runtime::DownloadStatus& download, std::string_view lang);
  // The download member of a runtime status view (main thread): acted on
  // only when it changed.
  void follow_download(const std::optional<runtime::DownloadStatus>& download, std::string_view lang);
  // The next scheduled run and the unread notice count changed.
  void set_next_run(std::optional<std::string> label, std::uint64_t unread);
  // The front end's language; relabels the menu when it differs.
  void set_lang(std::string tag);
  // The conversation whose question waits for an answer, or none: the
  // menu's "waiting" item comes and goes with it, whether the window shows.
  void set_waiting(std::optional<std::string> thread_id);
  std::optional<std::string> waiting() const;
  // A question came while the window was away: the icon asks for attention
  // until the window is seen again or nothing waits any more.
  void set_unseen(bool unseen);

  TrayView snapshot() const;

 private:
  void request_rebuild();
  void rebuild();                                                                // main thread
  void show_download(std::optional<std::string> status, std::uint64_t percent);  // main thread
  void show_unread(std::uint64_t unread);                                        // main thread

  shell::App& app_;
  // One lock per field; the only nesting is next_ then unread_.
  mutable std::mutex lang_mutex_, status_mutex_, next_mutex_, unread_mutex_, waiting_mutex_;
  std::string lang_;
  std::optional<std::string> status_;
  std::optional<std::string> next_;
  std::uint64_t unread_ = 0;
  std::optional<std::string> waiting_;
  bool unseen_ = false;                              // under waiting_mutex_
  std::unique_ptr<shell::Tray> icon_;                // main thread only
  std::optional<runtime::DownloadStatus> followed_;  // main thread only
};

// A left click on the tray icon (main thread): shows the main window.
void tray_icon_clicked(Desktop& desktop);

// A click on a tray menu item (main thread).
void tray_menu_event(Desktop& desktop, const std::string& item_id);

// Hands the download of a runtime status view to the tray (any thread); the
// tray follows it on the main thread.
void tray_follow_download(Desktop& desktop, std::optional<runtime::DownloadStatus> download);

}  // namespace zqv::desktop
