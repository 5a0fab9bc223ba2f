/*
 * Exercises the accounts file from end to end: how an id is derived from an address, what the
 * parser accepts, the exact bytes the writer produces, and the edit that reads, changes and
 * replaces the file. Tests that touch the disk work in a TempDir of their own, build records with
 * sample and look at the result with slurp or read_accounts_file. The later tests cover edits
 * under trouble: damaged content, a blocked temporary name, many processes at once, and copies
 * left by a process that has ended.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/accounts.hpp"
#include "zqv-mail/tests/store_fixture.hpp"

namespace zqv::mail {
namespace {

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that can't be
// opened reads as an empty string, not as an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Record sample(std::string address = "Ann@Example.com") {
  Record r;
  // The id has to be taken before the next line moves the address away.
  r.id = account_id_for_address(address);
  r.address = std::move(address);
  r.provider = Provider::other;
  r.via = Via::password;
  r.server = {"imap.example.com", 993, Security::tls, ""};
  r.added_ms = 1700000000000;
  return r;
}

// This process's temporary file beside `path`.
std::filesystem::path own_temp(const std::filesystem::path& path) {
  // For accounts.json in process 42 this gives .accounts.json.42.part. The tests that block this
  // name or look for it depend on the writer using the same pattern.
  return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".part");
}

// Holds a version other than the one the writer puts out and an unknown member, note, and leaves
// out caldavUrl and pinnedSha256, so parsing it shows that all of these are tolerated.
constexpr const char* kGood = R"({"version": 7, "accounts": [{"id": "a", "address": "a@b.c", "provider": "google",
  "via": "oauth", "server": {"imapHost": "h", "imapPort": 993, "security": "starttls"}, "addedMs": 1, "note": 5}]})";

TEST(AccountId, SameForAnyCaseAndSurroundingSpace) {
  const std::string id = account_id_for_address("ann@example.com");
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id, account_id_for_address("  ANN@Example.COM\t"));
  EXPECT_EQ(id, account_id_for_address("ann@example.com"));
  EXPECT_NE(id, account_id_for_address("bob@example.com"));
  // A fixed value catches a change of the derivation that would still treat all spellings alike.
  EXPECT_EQ(id, "71d4f55f72fa");  // the first six bytes of SHA-256("ann@example.com")
  // Case folding has to reach beyond ASCII: Ä and ä must give one id.
  EXPECT_EQ(account_id_for_address("ÄNN@example.com"), account_id_for_address("änn@example.com"));
}

TEST(AccountsFile, ReaderRules) {
  auto good = parse_accounts_file(kGood);
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_EQ(good->accounts.size(), 1u);
  EXPECT_EQ(good->accounts[0].server.caldav_url, "");
  EXPECT_EQ(good->accounts[0].server.security, Security::starttls);
  EXPECT_FALSE(good->accounts[0].pinned_sha256.has_value());
  EXPECT_TRUE(parse_accounts_file(R"({"accounts": []})"));

  const std::string base = kGood;
  // Replaces the first match only. If the fragment is no longer in kGood, find gives npos and
  // replace throws, so a row can't silently test the unchanged text.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Most rows change one thing in kGood, so a refusal points at that change. 70000 is above 65535,
  // the highest port, and 993.0 is refused for its type though its value is whole.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"unknown provider", with("\"google\"", "\"fastmail\"")},
      {"port too large", with("993", "70000")},
      {"port negative", with("993", "-1")},
      {"port not an integer", with("993", "993.0")},
      {"caldavUrl null", with("\"starttls\"", "\"starttls\", \"caldavUrl\": null")},
      {"duplicate member", with("\"id\": \"a\"", "\"id\": \"a\", \"id\": \"a\"")},
      {"missing addedMs", with(", \"addedMs\": 1", "")},
      {"text after the object", base + " x"},
      {"no accounts", R"({"version": 1})"},
      {"accounts not an array", R"({"accounts": {}})"},
  };
  for (const auto& [name, text] : bad) EXPECT_FALSE(parse_accounts_file(text)) << name;
  EXPECT_TRUE(parse_accounts_file(with("\"starttls\"", "\"starttls\", \"caldavUrl\": \"https://c\"")));
  // A null pinnedSha256 counts as not set, whereas a null caldavUrl is refused in the table above.
  EXPECT_TRUE(parse_accounts_file(with(", \"addedMs\"", ", \"pinnedSha256\": null, \"addedMs\"")));
  EXPECT_TRUE(parse_accounts_file(base + " \n"));
}

TEST(AccountsFile, WriterFormat) {
  zqv::test::TempDir dir;
  const auto path = dir.path() / "mail" / "accounts.json";
  // The mail directory does not exist yet, so the writer has to create it.
  ASSERT_TRUE(write_accounts_file(path, {}));
  EXPECT_EQ(slurp(path), "{\n  \"version\": 1,\n  \"accounts\": []\n}");

  Record r = sample("a@b.c");
  r.id = "0123456789ab";
  r.pinned_sha256 = "AA:BB";
  ASSERT_TRUE(write_accounts_file(path, {r}));
  // Pins the member order and the two-space indent, with no line break at the end of the file.
  EXPECT_EQ(slurp(path),
            "{\n  \"version\": 1,\n  \"accounts\": [\n    {\n      \"id\": \"0123456789ab\",\n      \"address\": "
            "\"a@b.c\",\n      \"provider\": \"other\",\n      \"via\": \"password\",\n      \"server\": {\n        "
            "\"imapHost\": \"imap.example.com\",\n        \"imapPort\": 993,\n        \"security\": \"tls\",\n        "
            "\"caldavUrl\": \"\"\n      },\n      \"pinnedSha256\": \"AA:BB\",\n      \"addedMs\": 1700000000000\n    "
            "}\n  ]\n}");
  EXPECT_EQ(read_accounts_file(path), std::vector<Record>{r});
  r.pinned_sha256.reset();
  ASSERT_TRUE(write_accounts_file(path, {r}));
  // An unset fingerprint is left out altogether, not written as null.
  EXPECT_EQ(slurp(path).find("pinnedSha256"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(own_temp(path)));
}

TEST(AccountsFile, MissingOrBadFilesReadAsNoAccounts) {
  zqv::test::TempDir dir;
  EXPECT_TRUE(read_accounts_file(dir / "accounts.json").empty());
  zqv::test::put(dir / "accounts.json", "{");
  EXPECT_TRUE(read_accounts_file(dir / "accounts.json").empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "accounts.json"));  // reading sets nothing aside
}

TEST(AccountsFile, EditSetsADamagedFileAsideWithoutLosingEarlierOnes) {
  zqv::test::TempDir dir;
  const auto path = dir / "accounts.json";
  auto add = [&](const Record& r) { return edit_accounts_file(path, [&](auto& list) { put_record(list, r); }); };

  zqv::test::put(path, "damaged one");
  ASSERT_TRUE(add(sample("a@b.c")));
  EXPECT_EQ(slurp(dir / "accounts.json.damaged"), "damaged one");
  zqv::test::put(path, "damaged two");
  // The name accounts.json.damaged is already taken by the first file, so the second must go to a
  // name with a suffix instead of overwriting it.
  ASSERT_TRUE(add(sample("a@b.c")));
  EXPECT_EQ(slurp(dir / "accounts.json.damaged"), "damaged one");
  int stamped = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // With a start position of 0, rfind matches at the beginning only. The dash in the prefix
    // keeps the plain .damaged file out of the count.
    if (name.rfind("accounts.json.damaged-", 0) == 0) {
      ++stamped;
      EXPECT_EQ(slurp(e.path()), "damaged two");
      EXPECT_EQ(name.size(), std::string("accounts.json.damaged-").size() + 13);
    }
  }
  EXPECT_EQ(stamped, 1);

  // Re-adding an address in another case moves it to the end with the new fields.
  ASSERT_TRUE(add(sample("x@y.z")));
  Record again = sample("A@B.C");
  again.added_ms = 5;
  ASSERT_TRUE(add(again));
  auto list = read_accounts_file(path);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].address, "A@B.C");
  EXPECT_EQ(list[1].added_ms, 5);

  // A file in the way of the rename: the edit fails and the old file stays.
  const auto blocked = dir / "blocked" / "accounts.json";
  // A directory takes the name of this process's temporary file, and the x inside it keeps a plain
  // remove from clearing it away.
  std::filesystem::create_directories(own_temp(blocked) / "x");
  zqv::test::put(blocked, R"({"accounts": []})");
  EXPECT_FALSE(edit_accounts_file(blocked, [&](auto& l) { put_record(l, sample()); }));
  EXPECT_EQ(slurp(blocked), R"({"accounts": []})");
}

TEST(AccountsFile, EditsOfManyProcessesAtOnceAreAllKept) {
  zqv::test::TempDir dir;
  const auto path = dir / "mail" / "accounts.json";
  // Each child adds a different address. If two of them read the list before either wrote it, one
  // record would be lost and the count below would fall short of 20.
  const std::vector<std::string> failed = test::failures_in_children(20, [&](int i) -> std::optional<std::string> {
    auto added = edit_accounts_file(path, [&](auto& list) { put_record(list, sample(std::to_string(i) + "@b.c")); });
    if (!added) return added.error().full_text();
    return std::nullopt;
  });
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  EXPECT_EQ(read_accounts_file(path).size(), 20u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "mail")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // No .part file may remain, while the lock file stays. The names are sorted because a directory
  // is listed in no particular order.
  EXPECT_EQ(names, (std::vector<std::string>{"accounts.json", "accounts.json.lock"}));
}

// A writer killed between writing its temporary copy and renaming it leaves
// the copy, with the addresses and servers in it; the next edit removes the
// copies of processes that are gone and nothing else.
TEST(AccountsFile, AnEditRemovesTheCopiesOfWritersThatAreGone) {
  zqv::test::TempDir dir;
  const auto path = dir / "accounts.json";
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  // _exit skips the exit handlers and the buffered output that the child inherited from the test
  // process.
  if (gone == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie whose process id still counts as
  // existing.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), living = std::to_string(::getppid());
  const std::vector<std::string> left = {".accounts.json." + dead + ".part"};
  // Near misses, each wrong in one respect: a running process, another file's copy, no leading
  // dot, a process id with a letter after it, and no process id at all.
  const std::vector<std::string> kept = {".accounts.json." + living + ".part", ".settings.json." + dead + ".part",
                                         "accounts.json." + dead + ".part", ".accounts.json." + dead + "x.part",
                                         ".accounts.json..part"};
  for (const auto& names : {left, kept})
    for (const std::string& name : names) zqv::test::put(dir / name, kGood);
  ASSERT_TRUE(edit_accounts_file(path, [&](auto& list) { put_record(list, sample()); }));
  for (const std::string& name : left) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

}  // namespace
}  // namespace zqv::mail
