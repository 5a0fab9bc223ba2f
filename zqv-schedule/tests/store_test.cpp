/*
 * Checks how the schedule document is read, written, trimmed and shared between threads, with real
 * files in a temporary folder. Text put in followups.json goes through load_followups, and the
 * outcome shows in the returned Doc or in what is left in the folder. Text that can't be parsed is
 * set aside and gives an empty Doc, while a file that can't be opened makes transact fail. Changes
 * go through transact, whose callback edits the Doc and returns whether to save it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/store.hpp"

namespace zqv::schedule {
namespace {

// The exact text of a default Doc, compared as one string, so key order, indents and the missing
// final line feed all count. A new key or changed default must be matched here.
constexpr const char* kEmptyDoc =
    "{\n"
    "  \"version\": 1,\n"
    "  \"followups\": [],\n"
    "  \"notices\": [],\n"
    "  \"tasks\": [],\n"
    "  \"runs\": [],\n"
    "  \"defaults\": {\n"
    "    \"changeFiles\": true,\n"
    "    \"online\": true,\n"
    "    \"tools\": true,\n"
    "    \"mail\": false,\n"
    "    \"askApps\": false,\n"
    "    \"whenBlocked\": \"carryOn\"\n"
    "  }\n"
    "}";

std::string wrap(const std::string& list, const std::string& record) { return "{\"" + list + "\": [" + record + "]}"; }

// This and the three records below stop before their closing brace, so that a case can add keys
// and then close the record. Adding a key the record already has makes the file unreadable.
const std::string kTask =
    R"({"id":"t_1","name":"n","prompt":"p","schedule":{"start":"2026-01-01T08:00","repeat":{"type":"daily"}},)"
    R"("createdMs":1,"sinceMs":2)";
const std::string kFollowup =
    R"({"id":"f_1","threadId":"th","kind":"remind","note":"x","dueMs":5,"createdMs":1,"chain":1,"state":"waiting")";
const std::string kRun = R"({"id":"r_1","taskId":"t_1","name":"n","color":"sky","dueMs":5,"state":"done")";
const std::string kNotice = R"({"id":"n_1","kind":"done","note":"x","atMs":5,"read":false)";

TEST(FollowupsFile, EmptyDocumentIsFifteenLinesWithoutFinalLineFeed) { EXPECT_EQ(followups_text(Doc{}), kEmptyDoc); }

TEST(FollowupsFile, RecordsReadLenientlyAndWriteEveryKey) {
  // A record may also be a plain list of values in field order, if none is left out: 12 for a
  // task, 8 for a follow-up or a notice. A chain of 4294967295 is read and -1 is not; a version of
  // 4294967296 is one too many for 32 unsigned bits. A createdMs of -1 is fine by itself, as the
  // weekly case shows; the case named after it fails because the key is there twice.
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  } cases[] = {
      {"minimal task", wrap("tasks", kTask + "}"), true},
      {"version 7 is kept", R"({"version":7})", true},
      {"version -1", R"({"version":-1})", false},
      {"version 1.5", R"({"version":1.5})", false},
      {"version 2^32", R"({"version":4294967296})", false},
      {"unknown key", R"({"other":{"deep":[1,2]}})", true},
      {"list null", R"({"tasks":null})", false},
      {"second value", R"({} {})", false},
      {"trailing white space", "{}\n \t\r\n", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"empty file", "", false},
      {"duplicate key", R"({"runs":[],"runs":[]})", false},
      {"permissions {}", wrap("tasks", kTask + R"(,"permissions":{}})"), true},
      {"permissions []", wrap("tasks", kTask + R"(,"permissions":[]})"), true},
      {"permissions null", wrap("tasks", kTask + R"(,"permissions":null})"), false},
      {"kind Run", wrap("tasks", kTask + R"(,"kind":"Run"})"), false},
      {"kind as map", wrap("tasks", kTask + R"(,"kind":{"remind":null}})"), true},
      {"askApps text", wrap("tasks", kTask + R"(,"permissions":{"askApps":"ask"}})"), false},
      {"whenBlocked stop", wrap("tasks", kTask + R"(,"permissions":{"whenBlocked":"stop"}})"), false},
      {"name null", wrap("tasks", R"({"id":"t","name":null})"), false},
      {"createdMs -1", wrap("tasks", kTask + R"(,"createdMs":-1})"), false},  // given twice
      {"weekly without days",
       wrap("tasks", R"({"id":"t","name":"n","prompt":"p","schedule":{"start":"s","repeat":{"type":"weekly"}},)"
                     R"("createdMs":-1,"sinceMs":0})"),
       true},
      {"hourly without every",
       wrap("tasks", R"({"id":"t","name":"n","prompt":"p","schedule":{"start":"s","repeat":{"type":"hourly"}},)"
                     R"("createdMs":1,"sinceMs":0})"),
       false},
      {"days mo",
       wrap("tasks", R"({"id":"t","name":"n","prompt":"p","schedule":{"start":"s","repeat":{"type":"weekly",)"
                     R"("days":["mo"]}},"createdMs":1,"sinceMs":0})"),
       false},
      {"task as 12 values",
       wrap("tasks", R"(["t","n","p","run",{"start":"s","repeat":["daily"]},null,{},)"
                     R"("skip","sky",false,1,2])"),
       true},
      {"task as 11 values",
       wrap("tasks", R"(["t","n","p","run",{"start":"s","repeat":["daily"]},null,{},)"
                     R"("skip","sky",false,1])"),
       false},
      {"follow-up minimal", wrap("followups", kFollowup + "}"), true},
      {"chain max", wrap("followups", kFollowup + R"(,"chain":4294967295})"), false},  // given twice
      {"state as map",
       wrap("followups", R"({"id":"f","threadId":"t","kind":"check","note":"","dueMs":1,)"
                         R"("createdMs":1,"chain":4294967295,"state":{"done":null}})"),
       true},
      {"state Done",
       wrap("followups", R"({"id":"f","threadId":"t","kind":"check","note":"","dueMs":1,)"
                         R"("createdMs":1,"chain":1,"state":"Done"})"),
       false},
      {"chain -1",
       wrap("followups", R"({"id":"f","threadId":"t","kind":"check","note":"","dueMs":1,)"
                         R"("createdMs":1,"chain":-1,"state":"done"})"),
       false},
      {"follow-up as 8 values", wrap("followups", R"(["f","t","remind","x",1,1,1,"waiting"])"), true},
      {"run minimal", wrap("runs", kRun + "}"), true},
      {"run blocked null", wrap("runs", kRun + R"(,"blocked":null})"), false},
      {"run manual null", wrap("runs", kRun + R"(,"manual":null})"), false},
      {"run reason null", wrap("runs", kRun + R"(,"reason":null,"threadId":null,"ranWith":null})"), true},
      {"ranWith without tools",
       wrap("runs", kRun + R"(,"ranWith":{"changeFiles":true,"online":false,)"
                           R"("fullAccess":false}})"),
       true},
      {"ranWith without fullAccess", wrap("runs", kRun + R"(,"ranWith":{"changeFiles":true,"online":false}})"), false},
      {"notice minimal", wrap("notices", kNotice + "}"), true},
      {"notice read null", wrap("notices", R"({"id":"n","kind":"done","note":"x","atMs":5,"read":null})"), false},
      {"notice kind check", wrap("notices", R"({"id":"n","kind":"check","note":"x","atMs":5,"read":true})"), false},
      {"notice as 8 values", wrap("notices", R"(["n","missed","x",null,null,-5,false,null])"), true},
      {"notice as 7 values", wrap("notices", R"(["n","missed","x",null,null,-5,false])"), false},
  };
  // Each case gets its own folder, since a file set aside by an earlier case would make the next
  // look unreadable.
  for (const Case& c : cases) {
    test::TempDir dir;
    test::put(dir / "followups.json", c.text);
    // The returned Doc is ignored, because a readable file can give an empty one too. The file set
    // aside tells them apart.
    load_followups({dir.path()});
    EXPECT_EQ(std::filesystem::exists(dir / "followups.json.unreadable"), !c.readable) << c.what;
  }
}

TEST(FollowupsFile, AbsentValuesComeBackAsNullAndDefaults) {
  test::TempDir dir;
  test::put(dir / "followups.json", R"({"version":7,"extra":1,"tasks":[)" + kTask + R"(}],"runs":[)" + kRun +
                                        R"(}],"notices":[)" + kNotice + R"(}],"followups":[)" + kFollowup + "}]}");
  const Doc doc = load_followups({dir.path()});
  ASSERT_EQ(doc.version, 7u);
  ASSERT_EQ(doc.tasks.size(), 1u);
  EXPECT_EQ(doc.tasks[0].kind, TaskKind::run);
  EXPECT_EQ(doc.tasks[0].color, "sky");
  EXPECT_EQ(doc.tasks[0].missed, Missed::run_when_back);
  EXPECT_EQ(doc.tasks[0].permissions, Permissions{});
  const std::string text = followups_text(doc);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // Apart from version, none of these keys was in the input: the writer spells out nulls, empty
  // lists and false instead of leaving keys out.
  for (const char* written : {"\"version\": 7", "\"folder\": null", "\"madeIn\": null", "\"blocked\": []",
                              "\"manual\": false", "\"summary\": null", "\"runId\": null", "\"ranWith\": null"})
    EXPECT_NE(text.find(written), std::string::npos) << written;
  // Read back, the same records.
  test::put(dir / "followups.json", text);
  EXPECT_EQ(load_followups({dir.path()}), doc);
}

TEST(FollowupsFile, UnreadableFilesAreSetAsideAndAnEarlierOneIsKept) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  test::put(store.file(), "first");
  EXPECT_EQ(load_followups(store), Doc{});
  test::put(store.file(), "second");
  EXPECT_EQ(load_followups(store), Doc{});
  EXPECT_EQ(test::get(dir / "followups.json.unreadable"), "first");
  // The name given to the second file is left open, so it is looked for by its content in the
  // whole folder.
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (test::get(entry.path()) == "second") ++kept;
  EXPECT_EQ(kept, 1);
}

TEST(FollowupsFile, TransactionCreatesFolderAndLockAndSavesOnlyAChange) {
  test::TempDir dir;
  const ScheduleStore store{dir / "a" / "schedule"};
  // The callback returns whether it changed the document. With false, the missing folders and the
  // lock are still created, but no document is written.
  ASSERT_TRUE(transact(store, [](Doc&) { return false; }));
  EXPECT_TRUE(std::filesystem::exists(store.folder / "lock"));
  EXPECT_FALSE(std::filesystem::exists(store.file()));
  EXPECT_FALSE(followups_stamp(store));
  ASSERT_TRUE(transact(store, [](Doc& d) { return d.version = 3, true; }));
  EXPECT_EQ(load_followups(store).version, 3u);
  const auto stamp = followups_stamp(store);
  ASSERT_TRUE(stamp);
  // Going from 3 to 40 makes the text one character longer, so the two files differ in size even
  // if saved close together.
  ASSERT_TRUE(transact(store, [](Doc& d) { return d.version = 40, true; }));
  EXPECT_NE(followups_stamp(store), stamp);
}

TEST(FollowupsFile, AFileThatCannotBeReadFailsTheTransactionAndIsKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  test::put(store.file(), R"({"version":9})");
  std::filesystem::permissions(store.file(), std::filesystem::perms::none);
  // The callback asks for a save, so a transaction that took the unreadable file for an empty
  // document would write over version 9.
  EXPECT_FALSE(transact(store, [](Doc&) { return true; }));
  std::filesystem::permissions(store.file(), std::filesystem::perms::owner_read);
  EXPECT_EQ(load_followups(store).version, 9u);
}

TEST(FollowupsFile, AFolderInThePlaceOfTheFileFailsTheTransaction) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  // Makes a folder with the document's own name: it exists but can't be read as a file. It must
  // stay in place, unlike bad text.
  std::filesystem::create_directories(store.file());
  EXPECT_FALSE(transact(store, [](Doc&) { return true; }));
  EXPECT_TRUE(std::filesystem::is_directory(store.file()));
}

TEST(FollowupsFile, PruneKeepsOpenRecordsAndTheNewestNotices) {
  Doc doc;
  // Five waiting and 1001 settled follow-ups: 1000 settled ones stay, the open ones come on top,
  // and that gives 1005.
  for (int i = 0; i < 1006; ++i) {
    Followup f;
    f.id = "f" + std::to_string(i);
    f.state = i < 5 ? RunState::waiting : RunState::done;
    doc.followups.push_back(f);
  }
  for (int i = 0; i < 101; ++i) {
    Notice n;
    n.id = "n" + std::to_string(i);
    doc.notices.push_back(n);
  }
  prune_doc(doc);
  ASSERT_EQ(doc.followups.size(), 1005u);
  EXPECT_EQ(doc.followups[4].id, "f4");
  EXPECT_EQ(doc.followups[5].id, "f6");  // the oldest settled one went
  ASSERT_EQ(doc.notices.size(), 100u);
  // Notices are kept newest first, so the cut is at the end: of n0 to n100, the last one, n100,
  // goes.
  EXPECT_EQ(doc.notices.back().id, "n99");

  // Runs: the oldest settled go, but never a task's latest planned one.
  Doc runs;
  // Two of the 202 runs must go to reach 200. r0 is the oldest but also the latest planned run of
  // t_old, so it is passed over and r1 and r2 go.
  for (int i = 0; i < 202; ++i) {
    // The namespace is needed because testing::Test has a member called Run, which the plain name
    // would find first in a test body.
    schedule::Run r;
    r.id = "r" + std::to_string(i);
    r.task_id = i == 0 ? "t_old" : "t_busy";
    r.due_ms = i;
    r.state = RunState::done;
    runs.runs.push_back(r);
  }
  runs.runs[1].manual = true;
  prune_doc(runs);
  ASSERT_EQ(runs.runs.size(), 200u);
  EXPECT_EQ(runs.runs[0].id, "r0");  // t_old's only run stays
  EXPECT_EQ(runs.runs[1].id, "r3");
}

TEST(FollowupsFile, ConcurrentTransactionsLoseNoChange) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each thread has its own conversation, and the note and due time change on each pass, so
        // no call repeats an earlier one and added must be true.
        const auto added = add_followup(store, "thread-" + std::to_string(t), FollowupKind::remind,
                                        "note " + std::to_string(i), i * 120000, std::nullopt, 0);
        // A failed assertion returns from the lambda only, so it ends this thread's loop while the
        // others go on.
        ASSERT_TRUE(added && added->added);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_followups(store).followups.size(), 40u);
}

TEST(FollowupsFile, IdsArePrefixedTenHexDigits) {
  const std::string id = new_id('t');
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(id.substr(0, 2), "t_");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_NE(new_id('t'), id);
}

}  // namespace
}  // namespace zqv::schedule
