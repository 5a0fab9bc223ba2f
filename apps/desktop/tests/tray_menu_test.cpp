/*
 * Pins down the tray's wording and decisions as plain values, with no icon and no main thread
 * involved. Menus are flattened to strings by shape(), and downloads are made by one builder so
 * that cases differ only in the numbers and states under test. The expected labels are the English
 * texts, so rewording them breaks these tests too.
 */
#include "apps/desktop/tray_menu.hpp"

#include <gtest/gtest.h>

namespace zqv::desktop {
namespace {

// "id" for items, "-" for separators, "~" before a greyed item.
std::vector<std::string> shape(const std::vector<shell::TrayItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // The inner choice is in brackets so that the id and label follow the mark in both cases: a
    // greyed item "next" labelled "L" becomes "~next:L".
    out.push_back(item.separator ? "-" : (item.enabled ? "" : "~") + item.id + ":" + item.label);
  }
  return out;
}

TEST(TrayMenu, PlainMenu) {
  EXPECT_EQ(shape(tray_menu_items(TrayView{})),
            (std::vector<std::string>{"open:Open Quorlin", "quick:Quick ask…", "-", "schedule:Open Schedule…", "-",
                                      "quit:Quit Quorlin"}));
}

TEST(TrayMenu, NextRunUnreadAndDownloadLines) {
  TrayView view;
  view.next = "Next: Backup · Today 9:00";
  view.unread = 3;
  view.status = "model.gguf: 50%";
  view.waiting = true;
  EXPECT_EQ(
      shape(tray_menu_items(view)),
      (std::vector<std::string>{"open:Open Quorlin", "quick:Quick ask…", "-", "waiting:Answer the agent…",
                                "~next:Next: Backup · Today 9:00", "unread:3 unread", "schedule:Open Schedule…", "-",
                                "~status:model.gguf: 50%", "pause:Pause download", "-", "quit:Quit Quorlin"}));
}

// Model and file are fixed, so two results compare equal exactly when their counts, state and
// phase do; the update test relies on that.
runtime::DownloadStatus download(std::uint64_t done, std::uint64_t total,
                                 runtime::DownloadState state = runtime::DownloadState::running,
                                 runtime::Phase phase = runtime::Phase::downloading) {
  runtime::DownloadStatus d;
  d.model_id = "qwen";
  d.file = "model.gguf";
  d.state = state;
  d.progress = runtime::Progress{phase, done, total, 0};
  return d;
}

TEST(TrayMenu, DownloadStatusLine) {
  using runtime::DownloadState;
  EXPECT_EQ(download_status_line(download(512, 1024), "en"), "model.gguf: 50%");
  // 102300 / 1024 is about 99.9; cutting it off keeps 100% for a download whose bytes are all
  // there.
  EXPECT_EQ(download_percent(download(1023, 1024).progress), 99u);  // truncated
  // A total of zero stands for an unknown size and must not lead to a division.
  EXPECT_EQ(download_status_line(download(5, 0), "en"), "model.gguf: 0%");
  EXPECT_EQ(download_status_line(download(1024, 1024, DownloadState::running, runtime::Phase::verifying), "en"),
            "model.gguf: verifying…");
  for (DownloadState ended : {DownloadState::done, DownloadState::cancelled, DownloadState::failed}) {
    EXPECT_EQ(download_status_line(download(512, 1024, ended), "en"), std::nullopt) << int(ended);
  }
  // The product with 100 does not fit in 64 bits. Half of the odd maximum is rounded down, so the
  // exact value lies just under 50 and is cut to 49.
  EXPECT_EQ(download_percent(download(UINT64_MAX / 2, UINT64_MAX).progress), 49u);
}

// The tray follows the download member of every status view, which also comes
// for changes that have nothing to do with downloads.
TEST(TrayMenu, DownloadUpdateFromStatusViews) {
  using runtime::DownloadState;
  using Seen = std::optional<runtime::DownloadStatus>;
  const Seen none;
  const Seen half = download(512, 1024);
  const Seen more = download(614, 1024);
  const Seen done = download(1024, 1024, DownloadState::done);

  EXPECT_EQ(download_update(none, none), none);
  EXPECT_EQ(download_update(half, half), none);  // a settings change: nothing to redo
  EXPECT_EQ(download_update(none, half), half);
  EXPECT_EQ(download_update(half, more), more);
  EXPECT_EQ(download_update(more, done), done);
  EXPECT_EQ(download_update(done, none), none);  // its line is already gone

  // A running download that left the view ended: its line goes.
  const Seen gone = download_update(more, none);
  // ASSERT rather than EXPECT, because the next lines dereference the value and the test has to
  // stop if there is none.
  ASSERT_TRUE(gone.has_value());
  EXPECT_NE(gone->state, DownloadState::running);
  EXPECT_EQ(download_status_line(*gone, "en"), std::nullopt);
}

TEST(TrayMenu, TitleAndTooltip) {
  auto look = download_look(std::string("model.gguf: 42%"), 42, 3);
  EXPECT_EQ(look.title, "42%");
  EXPECT_EQ(look.tooltip, "model.gguf: 42%");
  // The percent of 100 is passed on purpose: without a status line it must not reach the title.
  look = download_look(std::nullopt, 100, 3);  // the download ended: back to the unread count
  EXPECT_EQ(look.title, "3");
  EXPECT_EQ(look.tooltip, "Quorlin");
  look = unread_look(3, "en");
  EXPECT_EQ(look.title, "3");
  EXPECT_EQ(look.tooltip, "3 unread");
  look = unread_look(0, "en");
  EXPECT_EQ(look.title, "");
  EXPECT_EQ(look.tooltip, "Quorlin");
}

}  // namespace
}  // namespace zqv::desktop
