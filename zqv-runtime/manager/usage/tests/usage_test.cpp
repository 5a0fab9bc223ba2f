// The usage counters, "usage.json" and the usage report.
#include "zqv-runtime/manager/tests/manager_fixture.hpp"
#include "zqv-runtime/manager/usage/detail/usage_store.hpp"

namespace zqv::runtime::testing {
namespace {

using test::get;
using test::put;

// Reads the file directly, so a test sees what was written and not what the store holds in memory.
usage::File read_back(const std::filesystem::path& path) { return *usage::read_usage_file(get(path)); }

TEST(UsageStore, CountsMergeIntoTheFileOnDisk) {
  test::TempDir dir;
  UsageStore store(dir.path(), "2026-12-15");
  // The first save writes the file even with nothing counted.
  EXPECT_EQ(*store.save("2026-12-15"), true);
  // The save before took away the dirty mark, so this one succeeds without writing; the flag
  // inside the result tells the two apart.
  EXPECT_EQ(*store.save("2026-12-15"), false);
  EXPECT_EQ(get(dir / "usage.json"),
            "{\n  \"version\": 1,\n  \"since\": \"2026-12-15\",\n  \"models\": {},\n  \"days\": {}\n}");

  store.record("2026-12-15", "local", usage::ModelInfo{std::nullopt, usage::Place::computer}, {}, false);
  // The four numbers are input, cached, output and thinking. The last argument marks a chat app's
  // reply, which adds input plus output to the chat apps' count: 100 + 30 = 130.
  store.record("2026-12-15", "a1b2c3d4", usage::ModelInfo{"Writer", usage::Place::service}, {100, 40, 30, 10}, true);
  // Another writer added to the file meanwhile: its counts stay.
  usage::File other = read_back(dir / "usage.json");
  other.days["2026-12-14"]["local"].replies = 5;
  other.days["2026-12-14"]["local"].images.value = 5;
  other.models["local"] = {std::nullopt, usage::Place::computer};
  put(dir / "usage.json", *json::write_indented(other));
  // The save has to start from the file as it is now; the copy taken at the first save doesn't
  // have the five replies of the day before.
  ASSERT_EQ(*store.save("2026-12-15"), true);

  const usage::File file = read_back(dir / "usage.json");
  EXPECT_EQ(file.days.at("2026-12-15").at("local").replies, 1u);
  const usage::Counts chat = file.days.at("2026-12-15").at("a1b2c3d4");
  EXPECT_EQ(chat.chat_apps, 130u);
  EXPECT_EQ(chat.cached, 40u);
  EXPECT_EQ(file.days.at("2026-12-14").at("local").images.value, 5u);
  EXPECT_EQ(file.models.at("a1b2c3d4").name, "Writer");
}

TEST(UsageStore, KeepsFourHundredDaysAndTheirModels) {
  test::TempDir dir;
  usage::File old;
  old.since = "2025-01-01";
  // 400 days before 2026-12-15 is 2025-11-10, the oldest day kept, so these two days lie on either
  // side of the cut.
  old.days["2025-11-09"]["gone"].replies = 1;
  old.days["2025-11-10"]["kept"].replies = 1;
  old.models["gone"] = {"Gone", usage::Place::server};
  old.models["kept"] = {"Kept", usage::Place::server};
  put(dir / "usage.json", *json::write_indented(old));
  UsageStore store(dir.path(), "2026-12-15");
  store.record("2026-12-15", "local", std::nullopt, {}, false);
  ASSERT_TRUE(store.save("2026-12-15"));
  const usage::File file = read_back(dir / "usage.json");
  EXPECT_FALSE(file.days.contains("2025-11-09"));
  EXPECT_TRUE(file.days.contains("2025-11-10"));
  // A model goes once no remaining day has counts for it.
  EXPECT_FALSE(file.models.contains("gone"));
  // The start of counting stays as it was, even though the days near it are trimmed.
  EXPECT_EQ(file.since, "2025-01-01");
}

TEST(UsageStore, AnUnreadableFileIsSetAsideAndCountingStartsToday) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "usage.json";
  // Valid JSON, but not a valid usage file, so it's the parsing that fails and not the reading.
  const std::string damaged = R"({"models":{"x":{"name":"no place"}}})";
  put(file, damaged);
  ::testing::internal::CaptureStderr();
  UsageStore store(dir.path(), "2026-12-15");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(get(dir / "usage.json.unreadable"), damaged);
  // Nothing was taken over from the damaged file, so the start day is the one given to the
  // constructor.
  EXPECT_EQ(store.report(7, "2026-12-15").since, "2026-12-15");
  // Searching backwards from position 0 can match only at the start of the line, so this checks a
  // prefix and leaves the wording of the reason open.
  EXPECT_EQ(log.rfind("[usage] " + file.string() + " is unreadable (", 0), 0u) << log;
  EXPECT_NE(log.find("); kept as " + file.string() + ".unreadable and counting starts again\n"), std::string::npos)
      << log;

  // Where it can't be set aside, it stays and the line says why.
  std::filesystem::remove(dir / "usage.json.unreadable");
  // A folder with something in it holds the name that the damaged file would be moved to, which
  // makes the move fail.
  std::filesystem::create_directories(dir / "usage.json.unreadable" / "in-the-way");
  put(file, damaged);
  ::testing::internal::CaptureStderr();
  UsageStore kept(dir.path(), "2026-12-15");
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(get(file), damaged);
  EXPECT_EQ(log.rfind("[usage] " + file.string() + " is unreadable (", 0), 0u) << log;
  EXPECT_NE(log.find(") and couldn't be set aside: "), std::string::npos) << log;
}

TEST(UsageStore, AFileThatCantBeReadStaysInPlace) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "usage.json" / "inside");  // exists, but reads fail
  ::testing::internal::CaptureStderr();
  UsageStore store(dir.path(), "2026-12-15");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "usage.json" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir / "usage.json.unreadable"));
  // This checks the result itself, so false means an error and not "nothing to write". The store
  // has no start day from the file and is therefore dirty, which takes the save past its early
  // return to the failing read.
  EXPECT_FALSE(store.save("2026-12-15"));  // nothing replaces what can't be read
}

TEST(UsageStore, ClearReplacesTheFileAtOnce) {
  test::TempDir dir;
  UsageStore store(dir.path(), "2026-12-01");
  store.record("2026-12-01", "local", std::nullopt, {1, 0, 1, 0}, false);
  ASSERT_TRUE(store.save("2026-12-01"));
  // Clearing writes the file by itself, so it can be read back with no save in between.
  ASSERT_TRUE(store.clear("2026-12-15", "2026-12-15T10:00:00+01:00"));
  const usage::File file = read_back(dir / "usage.json");
  EXPECT_TRUE(file.days.empty());
  EXPECT_EQ(file.since, "2026-12-15");
  EXPECT_EQ(file.cleared_at, "2026-12-15T10:00:00+01:00");
  EXPECT_EQ(store.cleared_at(), "2026-12-15T10:00:00+01:00");
  EXPECT_TRUE(store.report(7, "2026-12-15").days.empty());
}

TEST(UsageStore, ReportSumsSavedAndPendingCountsOfTheWindow) {
  test::TempDir dir;
  usage::File saved;
  saved.since = "2026-11-01";
  saved.days["2026-12-08"]["local"].replies = 1;
  // Seven days ending on 2026-12-15 begin on 2026-12-09: this day is the first inside the window
  // and the one above just misses it.
  saved.days["2026-12-09"]["local"].replies = 2;
  saved.days["2026-12-15"]["gone"].replies = 1;
  saved.models["local"] = {"Old name", usage::Place::computer};
  put(dir / "usage.json", *json::write_indented(saved));
  UsageStore store(dir.path(), "2026-12-15");
  store.record("2026-12-09", "local", usage::ModelInfo{"New name", usage::Place::computer}, {}, false);

  const usage::UsageReport report = store.report(7, "2026-12-15");
  ASSERT_EQ(report.days.size(), 2u);
  EXPECT_EQ(report.days[0].date, "2026-12-09");
  // Two saved replies and one still pending; the report doesn't wait for a save.
  EXPECT_EQ(report.days[0].models.at("local").replies, 3u);
  // The pending name wins over the one in the file.
  EXPECT_EQ(report.models.at("local").name, "New name");
  // The file has counts but no entry for this model, so the report fills in a nameless service.
  EXPECT_EQ(report.models.at("gone"), (usage::ModelInfo{std::nullopt, usage::Place::service}));
  EXPECT_EQ(report.since, "2026-11-01");
  EXPECT_EQ(report.today, "2026-12-15");
}

class UsageCallTest : public ManagerTest {};

TEST_F(UsageCallTest, DaysAreReadLeniently) {
  const std::string today = local_day_key();
  usage::File file;
  file.since = day_key_minus(today, 500);
  // The days sit at the edges of the windows tried below: 7 days take in 0 and 6 back, 8 days add
  // 7 back, and 400 days add 399 back but not 400.
  for (std::uint32_t back : {0u, 6u, 7u, 399u, 400u}) file.days[day_key_minus(today, back)]["local"].replies = 1;
  std::filesystem::create_directories(root_ / "data");
  put(root_ / "data" / "usage.json", *json::write_indented(file));
  manager_->usage().save();  // the first save takes in what the file holds

  // The second value is how many of those five days are reported. Missing or odd values give the
  // seven-day window with 2, zero is raised to today alone with 1, and the huge number is cut to
  // 400 days with 4.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"{}", 2},
      {R"({"days":-3})", 2},
      {R"({"days":2.5})", 2},
      {R"({"days":"10"})", 2},
      {R"({"days":null})", 2},
      {R"({"days":0})", 1},
      {R"({"days":8})", 3},
      {R"({"days":5000000000})", 4},
  };
  for (const auto& [params, days] : cases) {
    EXPECT_EQ(must("usage", params)["days"].size(), days) << params;
  }
}

TEST_F(UsageCallTest, RepliesCountUnderTheirModel) {
  const std::string id =
      must("addModel", R"({"model":{"name":"Writer","kind":"server","baseUrl":"http://box:9","model":"m"}})")["id"];
  // A chat app's reply counts for chat apps; a schedule's, though not from the desktop either, doesn't.
  manager_->usage().record_reply(
      {.model = "zqv-m-" + id, .external = true, .background = true, .input = 100, .output = 30, .chat_app = true});
  // Adds to the input, 100 + 98 = 198, but leaves the chat apps' count at 130.
  manager_->usage().record_reply({.model = "zqv-m-" + id, .external = true, .background = true, .input = 98});
  // There is no id after the prefix, so this reply counts as local.
  manager_->usage().record_reply({"zqv-m-", true, false, 1, 0, 1, 0});
  // An id the settings don't know keeps its own counts and appears in the report without a name.
  manager_->usage().record_reply({"zqv-m-gone", true, false, 1, 0, 1, 0});
  const json::Value report = must("usage");
  const json::Value& today = report["days"][0]["models"];
  EXPECT_EQ(today[id]["chatApps"], 130);
  EXPECT_EQ(today[id]["input"], 198);
  EXPECT_EQ(today["local"]["replies"], 1);
  EXPECT_EQ(report["models"][id]["place"], "server");
  EXPECT_EQ(report["models"]["gone"]["name"], nullptr);

  must("clearUsage");
  EXPECT_TRUE(must("usage")["days"].empty());
}

}  // namespace
}  // namespace zqv::runtime::testing
