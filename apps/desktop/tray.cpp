/*
 * Keeps the tray icon in step with state that changes on other threads. A setter stores its value
 * under that value's lock, lets go of it and posts a task to the main thread, where the icon is
 * touched; a menu rebuild takes a fresh snapshot there instead of carrying values along. Title and
 * tooltip are shared by downloads and unread notices, and the download wins while its line is set.
 * Posted tasks hold the state through shared_from_this(), so a shared_ptr must own it before a
 * setter posts anything.
 */
#include "apps/desktop/tray.hpp"

#include "apps/desktop/attention.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/embedded_assets.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/tray.hpp"

namespace zqv::desktop {

TrayState::TrayState(shell::App& app) : app_(app) {}

TrayState::~TrayState() = default;

Result<void> TrayState::install(Desktop& desktop) {
  shell::TrayOptions options;
  options.id = std::string(kAppId);
  options.icon_png = std::string(tray_icon_png());
  options.tooltip = "Quorlin";
  {
    // The lock ends with this block because snapshot() below takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(lang_mutex_);
    lang_ = desktop.ui_lang->get();
  }
  // The handlers keep a reference to the desktop, so it has to outlive the icon.
  ZQV_TRY(icon_, shell::Tray::create(
                     std::move(options), tray_menu_items(snapshot()),
                     [&desktop](const std::string& id) { tray_menu_event(desktop, id); },
                     [&desktop] { tray_icon_clicked(desktop); }));
  return ok();
}

// Takes the locks one after another, so a concurrent update may show in one field and not yet in
// another. The rebuild queued after a change of the menu reads everything again.
TrayView TrayState::snapshot() const {
  TrayView view;
  {
    std::lock_guard lock(lang_mutex_);
    view.lang = lang_;
  }
  {
    std::lock_guard lock(status_mutex_);
    view.status = status_;
  }
  {
    std::lock_guard lock(next_mutex_);
    view.next = next_;
  }
  {
    std::lock_guard lock(unread_mutex_);
    view.unread = unread_;
  }
  {
    std::lock_guard lock(waiting_mutex_);
    view.waiting = waiting_.has_value();
    // unseen_ can still be set after the question is gone; tying it to a waiting thread keeps the
    // icon quiet then.
    view.attention = view.waiting && unseen_;
  }
  return view;
}

void TrayState::download_progress(const runtime::DownloadStatus& download, std::string_view lang) {
  std::optional<std::string> status = download_status_line(download, lang);
  bool had_status = false;
  {
    std::lock_guard lock(status_mutex_);
    // Read and replaced under one lock, so each appearance or end of the line is noticed by
    // exactly one caller.
    had_status = status_.has_value();
    status_ = status;
  }
  const std::uint64_t percent = download_percent(download.progress);
  app_.post([self = shared_from_this(), status, percent] { self->show_download(status, percent); });
  // The status line and "Pause download" come and go with the download; while
  // it only advances, the line's text changes in place.
  if (had_status != status.has_value()) request_rebuild();
}

void TrayState::follow_download(const std::optional<runtime::DownloadStatus>& download, std::string_view lang) {
  std::optional<runtime::DownloadStatus> update = download_update(followed_, download);
  // Stored even without an update: when a finished download leaves the view there is nothing to
  // do, but the next view must be compared with its absence.
  followed_ = download;
  if (update) download_progress(*update, lang);
}

void TrayState::set_next_run(std::optional<std::string> label, std::uint64_t unread) {
  bool changed = false;
  {
    // Holding both locks makes the comparison and the two writes one step against another call of
    // this method.
    std::lock_guard next_lock(next_mutex_);
    std::lock_guard unread_lock(unread_mutex_);
    changed = next_ != label || unread_ != unread;
    next_ = std::move(label);
    unread_ = unread;
  }
  if (!changed) return;
  app_.post([self = shared_from_this(), unread] { self->show_unread(unread); });
  request_rebuild();
}

void TrayState::set_lang(std::string tag) {
  {
    std::lock_guard lock(lang_mutex_);
    if (lang_ == tag) return;
    lang_ = std::move(tag);
  }
  request_rebuild();
}

void TrayState::set_waiting(std::optional<std::string> thread_id) {
  {
    std::lock_guard lock(waiting_mutex_);
    if (waiting_ == thread_id) return;
    waiting_ = std::move(thread_id);
  }
  request_rebuild();
}

void TrayState::set_unseen(bool unseen) {
  {
    std::lock_guard lock(waiting_mutex_);
    if (unseen_ == unseen) return;
    unseen_ = unseen;
  }
  request_rebuild();
}

std::optional<std::string> TrayState::waiting() const {
  std::lock_guard lock(waiting_mutex_);
  return waiting_;
}

void TrayState::request_rebuild() {
  app_.post([self = shared_from_this()] { self->rebuild(); });
}

void TrayState::rebuild() {
  // Tasks can run before install() has made the icon. The menu loses nothing by it, since
  // install() builds from the stored state.
  if (!icon_) return;
  // Reads the state as it is now, so queued rebuilds settle on the latest values.
  const TrayView view = snapshot();
  icon_->set_menu(tray_menu_items(view));
  icon_->set_attention(view.attention);
}

void TrayState::show_download(std::optional<std::string> status, std::uint64_t percent) {
  if (!icon_) return;
  // Read now rather than when the task was posted, because the title falls back to this count once
  // the download has ended.
  std::uint64_t unread = 0;
  {
    std::lock_guard lock(unread_mutex_);
    unread = unread_;
  }
  const TrayLook look = download_look(status, percent, unread);
  icon_->set_tooltip(look.tooltip);
  icon_->set_title(look.title);
  if (status) icon_->set_item_label("status", *status);
}

void TrayState::show_unread(std::uint64_t unread) {
  if (!icon_) return;
  {
    // A running download owns the title and tooltip until it ends.
    std::lock_guard lock(status_mutex_);
    // The count is not lost: show_download() reads it again when the download's line goes.
    if (status_) return;
  }
  std::string lang;
  {
    std::lock_guard lock(lang_mutex_);
    lang = lang_;
  }
  const TrayLook look = unread_look(unread, lang);
  icon_->set_title(look.title);
  icon_->set_tooltip(look.tooltip);
}

void tray_icon_clicked(Desktop& desktop) { show_main_window(desktop.app); }

// The ids are those given out by tray_menu_items(). The greyed "next" and "status" have no branch
// here, and an unknown id is ignored.
void tray_menu_event(Desktop& desktop, const std::string& id) {
  if (id == "open" || id == "unread") {
    show_main_window(desktop.app);
  } else if (id == "quick") {
    open_quick_ask_window(desktop.app);
  } else if (id == "schedule") {
    show_main_window(desktop.app);
    (void)send_event(desktop.app, kOpenScheduleEvent);
  } else if (id == "waiting") {
    // Asks for the thread at the click, not when the menu was built; if the question has gone
    // meanwhile, the id is empty.
    open_waiting_conversation(desktop, desktop.tray->waiting().value_or(""));
  } else if (id == "pause") {
    if (desktop.services) desktop.services->pause_download();
  } else if (id == "quit") {
    desktop.app.quit(0);
  }
}

// The language is read when the task runs, so the line uses the one current at that time.
void tray_follow_download(Desktop& desktop, std::optional<runtime::DownloadStatus> download) {
  desktop.app.post(
      [&desktop, download = std::move(download)] { desktop.tray->follow_download(download, desktop.ui_lang->get()); });
}

}  // namespace zqv::desktop
