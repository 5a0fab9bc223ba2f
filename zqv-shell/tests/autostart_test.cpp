/*
 * Checks the login-start entry at three levels: quoting one argument for an Exec line, building
 * the whole desktop entry text, and writing, replacing and removing the file on disk. The tests on
 * disk share a fixture that points XDG_CONFIG_HOME at a temporary folder, so the autostart folder
 * of whoever runs them isn't touched. They look for the test binary's own path in the Exec line,
 * because the running program is what the entry starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-shell/autostart.hpp"

namespace zqv::shell {
namespace {

TEST(DesktopExecArgument, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Doubling "%" and adding quotes are independent: /100%/q has nothing that needs quotes and
  // stays bare as /100%%/q, while /x y/50% gets both. An empty argument becomes a pair of quotes,
  // as it would otherwise vanish from the line.
  const Case cases[] = {
      {"/usr/bin/quorlin", "/usr/bin/quorlin"},
      {"--hidden", "--hidden"},
      {"", "\"\""},
      {"/opt/My Apps/quorlin", "\"/opt/My Apps/quorlin\""},
      {"/a\"b", "\"/a\\\"b\""},
      {"/a$b", "\"/a\\$b\""},
      {"/a`b", "\"/a\\`b\""},
      {"/a\\b", "\"/a\\\\b\""},
      {"/a'b", "\"/a'b\""},
      {"/100%/q", "/100%%/q"},  // "%" would start a field code
      {"/x y/50%", "\"/x y/50%%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.in), c.out) << c.in;
}

TEST(AutostartEntry, EscapesTheExecLineForTheKeyFile) {
  // A quoted backslash becomes four backslashes: two from the Exec quoting,
  // doubled again by the key file's string escaping.
  std::string text = autostart_entry_text("Quorlin", {"/home/u/a b\\c/quorlin", "--hidden"});
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Quorlin\n"
            "Exec=\"/home/u/a b\\\\\\\\c/quorlin\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

class AutostartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv that follows may invalidate the pointer getenv returned.
    if (old) saved_ = old;
    // Kept apart from saved_, so that a variable set to an empty string is put back as empty and
    // not unset.
    had_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  test::TempDir tmp_;
  // Needs tmp_ constructed first, so it has to stay declared below it.
  const std::filesystem::path& dir_ = tmp_.path();
  std::string saved_;
  bool had_ = false;
};

TEST_F(AutostartFile, EnableWritesTheEntryAndDisableRemovesIt) {
  Autostart autostart({"ai.marrowby.quorlin", "Quorlin", {"--hidden"}});
  EXPECT_EQ(autostart.entry_path(), dir_ / "autostart" / "ai.marrowby.quorlin.desktop");
  ASSERT_TRUE(autostart.is_enabled().ok());
  EXPECT_FALSE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(*autostart.is_enabled());
  std::ifstream in(autostart.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.str().find("Exec=" + desktop_exec_argument(exe) + " --hidden\n"), std::string::npos) << text.str();
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path().string() + ".tmp"));

  ASSERT_TRUE(autostart.enable().ok());  // replacing an existing entry is fine
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable().ok());  // nothing to remove is not an error
}

TEST_F(AutostartFile, VariablesSetNowAreSetAgainAtLogin) {
  ::setenv("ZQV_TEST_CARRIED", "/opt/my agent/app-server", 1);
  ::setenv("ZQV_TEST_EMPTY", "", 1);
  ::unsetenv("ZQV_TEST_UNSET");
  // Only the name with a non-empty value reaches the Exec line. Its whole NAME=value pair is
  // quoted as one argument, because the value has a space.
  Autostart autostart(
      {"ai.marrowby.quorlin", "Quorlin", {"--hidden"}, {"ZQV_TEST_UNSET", "ZQV_TEST_CARRIED", "ZQV_TEST_EMPTY"}});
  ASSERT_TRUE(autostart.enable().ok());
  ::unsetenv("ZQV_TEST_CARRIED");
  ::unsetenv("ZQV_TEST_EMPTY");
  std::ifstream in(autostart.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.str().find("Exec=env \"ZQV_TEST_CARRIED=/opt/my agent/app-server\" " + desktop_exec_argument(exe) +
                            " --hidden\n"),
            std::string::npos)
      << text.str();
}

TEST_F(AutostartFile, EnableFailsWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(dir_);
  // A regular file of that name blocks the folder even when the tests run as root, which removing
  // permissions would not.
  std::ofstream(dir_ / "autostart") << "a file where the folder should be";
  Autostart autostart({"ai.marrowby.quorlin", "Quorlin", {"--hidden"}});
  EXPECT_FALSE(autostart.enable().ok());
}

}  // namespace
}  // namespace zqv::shell
