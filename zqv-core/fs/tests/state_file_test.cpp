/*
 * Drives load_state through each outcome: missing, parsed, damaged, unreadable, and damaged but
 * impossible to move. A small number parser stands for the caller's document type, and captured
 * stderr shows the log line. The last test checks the naming rule alone, with a fake disk check
 * and a fixed clock.
 */
#include "zqv-core/fs/state_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

using test::get;
using test::put;
using test::TempDir;

// A stand-in parser: the document is a decimal number.
Result<int> parse_number(std::string_view text) {
  // The empty check is needed because find_first_not_of finds nothing wrong in an empty text, and
  // stoi throws on one.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return fail("not a number at line 1 column 1");
  return std::stoi(std::string(text));
}

StateFileOptions schedule_options() {
  StateFileOptions options;
  options.log_prefix = "[schedule] ";
  options.log_line = [](const SetAside& s) {
    return "the follow-ups file is unreadable, so it starts empty: " + s.reason;
  };
  return options;
}

TEST(LoadState, MissingFileIsEmptyAndGoodFileParses) {
  TempDir dir;
  auto missing = load_state<int>(dir / "followups.json", parse_number);
  EXPECT_FALSE(missing.value);
  // A missing file is the normal first start, so nothing is reported as set aside.
  EXPECT_FALSE(missing.set_aside);

  put(dir / "followups.json", "42");
  auto good = load_state<int>(dir / "followups.json", parse_number);
  // Compares an optional with a number, so an empty value fails as well.
  EXPECT_EQ(good.value, 42);
  EXPECT_FALSE(good.set_aside);
}

TEST(LoadState, DamagedFileIsSetAsideWithLogLine) {
  TempDir dir;
  const auto file = dir / "followups.json";
  put(file, "{broken");
  // Holds the set-aside name already; with the default naming the newly damaged file must take its
  // place.
  put(dir / "followups.json.unreadable", "an older damaged copy");

  ::testing::internal::CaptureStderr();
  auto loaded = load_state<int>(file, parse_number, schedule_options());
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(loaded.value);
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_EQ(loaded.set_aside->kept_as, dir / "followups.json.unreadable");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(get(dir / "followups.json.unreadable"), "{broken");  // older copy replaced
  // The whole output is compared: prefix, the custom text with the parser's reason, and one line
  // end. The default wording must not appear beside it.
  EXPECT_EQ(log,
            "[schedule] the follow-ups file is unreadable, so it starts empty: "
            "not a number at line 1 column 1\n");
}

TEST(LoadState, UnreadableFileFollowsTheReadErrorChoice) {
  TempDir dir;
  const auto file = dir / "usage.json";
  std::filesystem::create_directory(file);  // opens, but reading fails

  // With read errors not set aside, the result looks just like that of a missing file, and the
  // entry stays where it was.
  StateFileOptions lenient;
  lenient.set_aside_read_errors = false;
  auto kept = load_state<int>(file, parse_number, lenient);
  EXPECT_FALSE(kept.value);
  EXPECT_FALSE(kept.set_aside);
  EXPECT_TRUE(std::filesystem::exists(file));

  ::testing::internal::CaptureStderr();
  // The same folder under default options: rename moves folders too, so it ends up under the
  // set-aside name.
  auto moved = load_state<int>(file, parse_number);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(moved.set_aside);
  EXPECT_NE(moved.set_aside->reason.find("Is a directory"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "usage.json.unreadable"));
  // rfind with position 0 can only match at the start, so this checks the default prefix.
  EXPECT_EQ(log.rfind("[state] ", 0), 0u);
}

TEST(LoadState, FailedMoveIsReportedAndStateStillStartsEmpty) {
  TempDir dir;
  const auto file = dir / "state.json";
  put(file, "oops");
  // A non-empty folder under the set-aside name makes the rename fail.
  std::filesystem::create_directory(dir / "state.json.unreadable");
  put(dir / "state.json.unreadable" / "x", "");

  ::testing::internal::CaptureStderr();
  auto loaded = load_state<int>(file, parse_number);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded.value);
  ASSERT_TRUE(loaded.set_aside);
  // The failed move shows in move_error and the log, while kept_as stays empty and the damaged
  // file keeps its name and content.
  EXPECT_FALSE(loaded.set_aside->kept_as);
  ASSERT_TRUE(loaded.set_aside->move_error);
  EXPECT_NE(log.find("couldn't be set aside"), std::string::npos);
  EXPECT_EQ(get(file), "oops");
}

TEST(SetAsidePath, KeepEarlierAddsMillisecondsOnlyWhenTaken) {
  // A fixed clock makes the stamped name exact, and the fake checks mean that no file is needed.
  auto now = [] { return std::int64_t{1700000000123}; };
  auto taken = [](const std::filesystem::path& p) { return p == "/m/accounts.json.damaged"; };
  auto free = [](const std::filesystem::path&) { return false; };
  SetAsideNaming damaged{".damaged", true};

  EXPECT_EQ(set_aside_path("/m/accounts.json", damaged, free, now), "/m/accounts.json.damaged");
  EXPECT_EQ(set_aside_path("/m/accounts.json", damaged, taken, now), "/m/accounts.json.damaged-1700000000123");
  // With keep_earlier off the taken name is used as it is, and the rename would replace the
  // earlier copy.
  EXPECT_EQ(set_aside_path("/m/accounts.json", {".damaged", false}, taken, now), "/m/accounts.json.damaged");
}

}  // namespace
}  // namespace zqv::fs
