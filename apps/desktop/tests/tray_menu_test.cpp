#include "apps/desktop/tray_menu.hpp"

#include <gtest/gtest.h>

namespace zqv::desktop {
namespace {

// "id" for items, "-" for separators, "~" before a greyed item.
std::vector<std::string> shape(const std::vector<shell::TrayItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    out.push_back(item.separator ? "-" : (item.enabled ? "" : "~") + item.id + ":" + item.label);
  }
  return out;
}

TEST(TrayMenu, PlainMenu) {
  EXPECT_EQ(shape(tray_menu_items(TrayView{})),
            (std::vector<std::string>{"open:Open Quorlin", "quick:Quick ask…", "-", "schedule:Open Schedule…",
                                      "-", "quit:Quit Quorlin"}));
}

TEST(TrayMenu, NextRunUnreadAndDownloadLines) {
  TrayView view;
  view.next = "Next: Backup · Today 9:00";
  view.unread = 3;
  view.status = "model.gguf: 50%";
  EXPECT_EQ(shape(tray_menu_items(view)),
            (std::vector<std::string>{"open:Open Quorlin", "quick:Quick ask…", "-", "~next:Next: Backup · Today 9:00",
                                      "unread:3 unread", "schedule:Open Schedule…", "-",
                                      "~status:model.gguf: 50%", "pause:Pause download", "-",
                                      "quit:Quit Quorlin"}));
}

TEST(TrayMenu, DownloadStatusLine) {
  DownloadProgress p{"model.gguf", "running", 512, 1024, "downloading"};
  EXPECT_EQ(download_status_line(p, "en"), "model.gguf: 50%");
  p.done = 1023;
  EXPECT_EQ(download_percent(p), 99u);  // truncated
  p.total = 0;
  EXPECT_EQ(download_status_line(p, "en"), "model.gguf: 0%");
  p.phase = "verifying";
  EXPECT_EQ(download_status_line(p, "en"), "model.gguf: verifying…");
  for (const char* ended : {"done", "cancelled", "failed"}) {
    p.state = ended;
    EXPECT_EQ(download_status_line(p, "en"), std::nullopt) << ended;
  }
  const DownloadProgress huge{"big", "running", UINT64_MAX / 2, UINT64_MAX, "downloading"};
  EXPECT_EQ(download_percent(huge), 49u);
}

TEST(TrayMenu, TitleAndTooltip) {
  auto look = download_look(std::string("model.gguf: 42%"), 42, 3);
  EXPECT_EQ(look.title, "42%");
  EXPECT_EQ(look.tooltip, "model.gguf: 42%");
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
