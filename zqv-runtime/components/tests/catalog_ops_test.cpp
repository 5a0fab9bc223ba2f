// Component ids and versions, the installed marker and entry folders,
// pruning, and the environment installed language runtimes provide.

#include "zqv-runtime/components/catalog_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::runtime::components {
namespace {

namespace fs = std::filesystem;
using zqv::test::TempDir;

// Creates the missing parent folders first, so a test can lay out a whole component tree by naming
// one file in it.
void touch(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The files list stays empty, since these tests look at folders on disk and never download. The
// default provides one program folder, "bin", and one variable.
Component runtime_entry(std::string id, std::string platform, std::string entry = "bin/python3",
                        Provides provides = {{"bin"}, {{"PYTHONUTF8", "1"}}}) {
  Component c;
  c.id = std::move(id);
  c.kind = ComponentKind::runtime;
  c.label = c.id;
  c.platform = std::move(platform);
  c.entry = std::move(entry);
  c.provides = std::move(provides);
  return c;
}

TEST(ComponentVersion, ReadsOnlyWellFormedIds) {
  struct Row {
    std::string_view id;
    std::optional<std::vector<std::uint64_t>> version;
  };
  // A plus sign before a number is accepted and dropped, as "py3-+2.0" shows. The refused rows
  // cover an upper-case family, no dash, an empty family, an empty version part, trailing text and
  // an empty version. 4294967296 is 2^32, one more than 32 bits can hold, so it is refused
  // although the expected parts are 64-bit here.
  const Row rows[] = {
      {"cuda-13.4", std::vector<std::uint64_t>{13, 4}},
      {"python-3.13.14", std::vector<std::uint64_t>{3, 13, 14}},
      {"py3-+2.0", std::vector<std::uint64_t>{2, 0}},
      {"Cuda-13.4", std::nullopt},
      {"cuda13", std::nullopt},
      {"-13.4", std::nullopt},
      {"cuda-13..4", std::nullopt},
      {"cuda-13.4-x", std::nullopt},
      {"cuda-4294967296", std::nullopt},
      {"cuda-", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<ComponentVersion> parsed = parse_component_id(row.id);
    // Stops the test when only one side has a value, so row.version is never read while empty.
    ASSERT_EQ(parsed.has_value(), row.version.has_value()) << row.id;
    if (parsed) {
      EXPECT_EQ(parsed->version, *row.version) << row.id;
    }
  }
  EXPECT_EQ(component_family("cuda-13.4"), "cuda");
}

TEST(ComponentFolders, InstalledNeedsTheMarkerAndTheEntryProgram) {
  TempDir dir;
  const fs::path backends = dir.path() / "backends";
  touch(backends / "python-3.13.14" / "bin" / "python3");
  EXPECT_FALSE(installed_component_dir(backends, "python-3.13.14", "bin/python3")) << "no marker";

  ASSERT_TRUE(write_installed_marker(backends, "python-3.13.14"));
  std::ifstream marker(backends / "python-3.13.14" / ".installed");
  // The marker's whole content is the id, with no line end after it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "python-3.13.14");
  EXPECT_EQ(installed_component_dir(backends, "python-3.13.14", "bin/python3"), backends / "python-3.13.14");
  EXPECT_FALSE(installed_component_dir(backends, "python-3.13.14", "python.exe")) << "no entry program";

  // An archive with a top folder of its own: one level down is found, two are not.
  touch(backends / "one" / "top" / "python.exe");
  touch(backends / "two" / "a" / "b" / "python.exe");
  EXPECT_EQ(find_entry_dir(backends / "one", "python.exe"), backends / "one" / "top");
  EXPECT_FALSE(find_entry_dir(backends / "two", "python.exe"));
}

TEST(ComponentFolders, RemovalStaysInsideTheFolder) {
  TempDir dir;
  touch(dir.path() / "backends" / "cuda-13.4" / "llama-server");
  touch(dir.path() / "keep" / "file");
  EXPECT_TRUE(remove_dir_quiet(dir.path() / "backends", "cuda-13.4"));
  EXPECT_FALSE(fs::exists(dir.path() / "backends" / "cuda-13.4"));
  EXPECT_TRUE(remove_dir_quiet(dir.path() / "backends", "cuda-13.4")) << "already gone is fine";
  // Joined to the base, ".." would name its parent, "../keep" the sibling folder created above,
  // and "" or "." the base itself.
  for (std::string_view name : {"..", "../keep", "", "."})
    EXPECT_FALSE(remove_dir_quiet(dir.path() / "backends", name)) << name;
  EXPECT_TRUE(fs::exists(dir.path() / "keep" / "file"));
}

TEST(ComponentFolders, PruningRemovesOnlyOutdatedCatalogFamilies) {
  TempDir dir;
  const fs::path backends = dir.path();
  // The newest python in the catalog is 3.13.14, so 3.12.1 is outdated while 3.14.0 is newer and
  // stays. "notes" and "llama-x" don't read as versions, and cuda-13.4 is itself a catalog id.
  for (const char* name : {"python-3.12.1", "python-3.13.14", "python-3.14.0", "cuda-13.4", "notes", "llama-x"})
    fs::create_directories(backends / name);
  // Its version is older than the catalog's, so only its being a file keeps it from pruning and
  // from the family removal below.
  touch(backends / "python-3.9");  // a file, not a folder
  std::vector<Component> entries = {runtime_entry("python-3.13.14", "linux-x86_64"),
                                    runtime_entry("python-3.13.14", "windows-x86_64")};
  Component cuda;
  cuda.id = "cuda-13.4";
  entries.push_back(cuda);

  EXPECT_EQ(prune_outdated_components(backends, entries), std::vector<std::string>{"python-3.12.1"});
  for (const char* name : {"python-3.13.14", "python-3.14.0", "cuda-13.4", "notes", "llama-x", "python-3.9"})
    EXPECT_TRUE(fs::exists(backends / name)) << name;
  EXPECT_TRUE(prune_outdated_components(dir.path() / "missing", entries).empty());

  EXPECT_TRUE(family_present(backends, "python"));
  // The folder "llama-x" exists, but "x" is no version, so it doesn't make the family present.
  EXPECT_FALSE(family_present(backends, "llama"));
  Result<std::vector<std::string>> removed = remove_family_versions(backends, "python");
  ASSERT_TRUE(removed);
  // The order of the returned names isn't promised, so they are sorted before comparing. Pruning
  // already took 3.12.1, which leaves two.
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed, (std::vector<std::string>{"python-3.13.14", "python-3.14.0"}));
  EXPECT_TRUE(fs::exists(backends / "python-3.9"));
  EXPECT_TRUE(remove_family_versions(dir.path() / "missing", "python")->empty());
}

TEST(ComponentLookup, NewestInstalledAndNewestInCatalog) {
  TempDir dir;
  const fs::path backends = dir.path() / "backends";
  // The two 3.13 entries differ only in their entry program, which shows which of them a lookup
  // picked. 3.13.14 is newer but belongs to another platform, so the linux lookups must pass over
  // it.
  const std::vector<Component> entries = {
      runtime_entry("python-3.9", "linux-x86_64"), runtime_entry("python-3.13", "linux-x86_64", "first"),
      runtime_entry("python-3.13", "linux-x86_64", "second"), runtime_entry("python-3.13.14", "macos-aarch64")};
  EXPECT_EQ(newest_catalog_component("python", "linux-x86_64", entries)->entry, "second");
  EXPECT_FALSE(newest_catalog_component("node", "linux-x86_64", entries));

  // The backends folder doesn't exist yet, which gives no match rather than an error.
  EXPECT_FALSE(matching_components(backends, std::nullopt, "python", "linux-x86_64", entries));
  touch(backends / "python-3.9" / "bin" / "python3");
  ASSERT_TRUE(write_installed_marker(backends, "python-3.9"));
  // 3.13 is newer in the catalog but has no folder, so the older installed version is the answer.
  EXPECT_EQ(matching_components(backends, std::nullopt, "python", "linux-x86_64", entries)->id, "python-3.9");
  // A shipped copy needs no marker.
  touch(dir.path() / "shipped" / "python-3.13" / "first");
  // The shipped 3.13 beats the installed 3.9 because version parts compare as numbers, 13 over 9;
  // as text "3.9" would come last.
  EXPECT_EQ(matching_components(backends, dir.path() / "shipped", "python", "linux-x86_64", entries)->entry, "first");
}

TEST(ComponentLookup, RuntimeEnvironmentOfInstalledRuntimes) {
  TempDir dir;
  const fs::path backends = dir.path();
  const std::string platform(kPlatformTag);
  // An empty program folder stands for the component's own folder. The last entry shares python's
  // id but names another platform, so its WIN variable must not turn up in the result.
  const std::vector<Component> entries = {
      runtime_entry("python-3.13.14", platform, "bin/python3", {{"bin", ""}, {{"A", "py"}, {"PYTHONUTF8", "1"}}}),
      runtime_entry("node-22.1", platform, "bin/node", {{"bin"}, {{"A", "node"}}}),
      runtime_entry("python-3.13.14", "windows-x86_64", "python.exe", {{""}, {{"WIN", "1"}}})};
  EXPECT_EQ(runtime_environment(backends, std::nullopt, entries), ProvidedEnvironment{});

  touch(backends / "python-3.13.14" / "bin" / "python3");
  ASSERT_TRUE(write_installed_marker(backends, "python-3.13.14"));
  touch(backends / "node-22.1" / "bin" / "node");
  ASSERT_TRUE(write_installed_marker(backends, "node-22.1"));
  const ProvidedEnvironment env = runtime_environment(backends, std::nullopt, entries);
  // node comes before python although the catalog lists python first; within one runtime its
  // folders keep their listed order.
  EXPECT_EQ(env.bin_dirs, (std::vector<fs::path>{backends / "node-22.1" / "bin", backends / "python-3.13.14" / "bin",
                                                 backends / "python-3.13.14"}));
  // Families in byte order: python's value for A comes last and stays.
  EXPECT_EQ(env.env, (std::map<std::string, std::string>{{"A", "py"}, {"PYTHONUTF8", "1"}}));
  // The plain merge follows the order of the entries instead of the families, so here node, listed
  // after python, sets A last.
  EXPECT_EQ(merge_component_env(entries).at("A"), "node");
}

TEST(TestCatalog, FilesComeOnlyFromTheTestOrigin) {
  const std::string origin = "http://127.0.0.1:4100";
  // Builds a catalog of one file whose address points to another host, so a result that kept the
  // catalog's address would show.
  const auto catalog = [](std::string_view name) {
    return R"({"components":[{"id":"testrt-1.0","kind":"runtime","backend":"","label":"Test runtime",)"
           R"("platform":"linux-x86_64","files":[{"name":")" +
           std::string(name) + R"(","url":"https://elsewhere.example/x.tar.gz","size":3,"sha256":")" +
           std::string(64, 'a') + R"("}]}]})";
  };
  Result<std::vector<Component>> read = test_catalog_components(catalog("testrt.tar.gz"), origin);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].files.at(0).url, "http://127.0.0.1:4100/testrt.tar.gz");
  // The name becomes the last part of the address: a slash would add path levels, a question mark
  // would start a query, and an empty name would leave only the origin.
  for (std::string_view name : {"../x.tar.gz", "a/b.tar.gz", "x?y", ""})
    EXPECT_FALSE(test_catalog_components(catalog(name), origin)) << name;
  EXPECT_FALSE(test_catalog_components("not json", origin));
}

TEST(SearchPath, PrependsFolders) {
  const std::vector<fs::path> none;
  // Without folders the answer is none, not the unchanged search path, so the caller can tell that
  // there is nothing to set.
  EXPECT_EQ(prepend_path_dirs(none, "/usr/bin"), std::nullopt);
  const std::vector<fs::path> two = {"/a/bin", "/b"};
  EXPECT_EQ(prepend_path_dirs(two, "/usr/bin:/bin"), "/a/bin:/b:/usr/bin:/bin");
  // No separator may trail when there is no current path, since POSIX reads an empty part of PATH
  // as the working directory.
  EXPECT_EQ(prepend_path_dirs(two, std::nullopt), "/a/bin:/b");
  // Written into the search path, "/a:b" would be read as the two folders "/a" and "b", so the
  // whole call gives none.
  const std::vector<fs::path> colon = {"/a:b"};
  EXPECT_EQ(prepend_path_dirs(colon, "/usr/bin"), std::nullopt);
  EXPECT_EQ(path_variable_name(), "PATH");
}

}  // namespace
}  // namespace zqv::runtime::components
