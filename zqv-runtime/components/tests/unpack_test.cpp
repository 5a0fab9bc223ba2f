// Hostile and ordinary archives, built here with libarchive's writer.

#include "zqv-runtime/components/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace zqv::runtime::components {
namespace {

// One archive entry to write. The defaults describe a regular file with mode 0644, so a row spells
// out only what differs.
struct Entry {
  Entry(std::string path, std::string body = {}, mode_t type = AE_IFREG, std::string symlink = {},
        std::string hardlink = {}, mode_t perm = 0644)
      : path(std::move(path)),
        body(std::move(body)),
        type(type),
        symlink(std::move(symlink)),
        hardlink(std::move(hardlink)),
        perm(perm) {}
  std::string path;
  std::string body;  // a file's contents
  mode_t type;
  std::string symlink;   // for AE_IFLNK
  std::string hardlink;  // a hard link to this earlier entry
  mode_t perm;
};

// Returns void because the ASSERT macros need that. The entries are written in the order given,
// which matters for hard links that must come after, or before, their file.
void write_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  if (format == ArchiveFormat::tar_gz) {
    archive_write_add_filter_gzip(out);
    // Plain tar headers, with pax extensions only where an entry needs them.
    archive_write_set_format_pax_restricted(out);
  } else {
    archive_write_set_format_zip(out);
  }
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // The size goes into the header, so it must be set before the header is written. Folders,
    // symbolic links and hard links carry no data and get 0.
    archive_entry_set_size(entry,
                           e.type == AE_IFREG && e.hardlink.empty() ? static_cast<la_int64_t>(e.body.size()) : 0);
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    if (e.type == AE_IFREG && !e.body.empty()) archive_write_data(out, e.body.data(), e.body.size());
    archive_entry_free(entry);
  }
  // Closing writes the archive's end and flushes the filter; without it the file would be
  // incomplete when unpack reads it.
  archive_write_close(out);
  archive_write_free(out);
}

std::string read_back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so it needs a buffer it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "zqv-unpack-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    // The target sits one level below `root`, so an entry that climbs out by one folder lands in
    // `root`, where a test can find it and TearDown still removes it.
    dest = root / "component";
    std::filesystem::create_directories(dest);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // The name's ending picks the format for writing and again for reading. Calls in one test share
  // `dest`, so a later archive meets what earlier ones left there.
  Result<void> unpack(const std::string& name, const std::vector<Entry>& entries) {
    const auto archive = root / name;
    write_archive(archive, archive_format(archive), entries);
    return unpack_archive(archive, dest);
  }

  std::filesystem::path root;
  std::filesystem::path dest;
};

TEST(ArchiveFormat, ByTheEndOfTheName) {
  EXPECT_EQ(archive_format("x/Archive.TGZ"), ArchiveFormat::tar_gz);
  EXPECT_EQ(archive_format("a.tar.gz"), ArchiveFormat::tar_gz);
  // ".gz" alone isn't enough: without ".tar" before it the name falls through to zip.
  EXPECT_EQ(archive_format("a.gz"), ArchiveFormat::zip);
  EXPECT_EQ(archive_format("a.tar"), ArchiveFormat::zip);
  EXPECT_EQ(archive_format(""), ArchiveFormat::zip);
}

TEST_F(Unpack, TarLosesItsTopFolderKeepsModesAndSafeLinks) {
  // "python/" itself unpacks to nothing, as it is the folder that gets dropped. The link "up" sits
  // in bin, so "../lib/x" climbs one level to the component folder and goes down again without
  // leaving it.
  auto done = unpack("py.tar.gz", {{"python/", "", AE_IFDIR},
                                   {"python/bin/python3.13", "#!", AE_IFREG, "", "", 0755},
                                   {"python/bin/python3", "", AE_IFLNK, "python3.13"},
                                   {"python/lib/x", "lib"},
                                   {"python/bin/up", "", AE_IFLNK, "../lib/x"},
                                   {"python/bin/copy", "", AE_IFREG, "", "python/bin/python3.13"}});
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(read_back(dest / "bin/python3.13"), "#!");
  // Only the owner's bit is compared, because the process umask may clear bits for group and
  // others.
  EXPECT_EQ(std::filesystem::status(dest / "bin/python3.13").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(std::filesystem::read_symlink(dest / "bin/python3"), "python3.13");
  // Reading through the link reaches lib/x, which proves that the relative target still fits after
  // the top folder was dropped.
  EXPECT_EQ(read_back(dest / "bin/up"), "lib");
  // The hard link arrives as a separate regular file with the same contents.
  EXPECT_FALSE(std::filesystem::is_symlink(dest / "bin/copy"));
  EXPECT_EQ(read_back(dest / "bin/copy"), "#!");
}

TEST_F(Unpack, RefusesHostileEntries) {
  struct Row {
    const char* name;
    std::string archive;
    std::vector<Entry> entries;
    std::string message;
  };
  // Each message must appear somewhere in the error text, which starts with the archive's path.
  // The backslash row stops at the colon, so the form in which the name is shown isn't compared.
  const std::vector<Row> rows = {
      {"tar dot-dot", "a.tar.gz", {{"p/a/../b", "x"}}, "has an unsafe path: p/a/../b"},
      {"tar absolute", "a.tar.gz", {{"/etc/x", "x"}}, "has an unsafe path: /etc/x"},
      {"tar top-level file", "a.tar.gz", {{"README", "x"}}, "has a file outside its folder: README"},
      {"link climbing out",
       "a.tar.gz",
       {{"p/bin/l", "", AE_IFLNK, "../../x"}},
       "has an unsafe link: p/bin/l -> ../../x"},
      {"link after a name", "a.tar.gz", {{"p/bin/l", "", AE_IFLNK, "x/../y"}}, "has an unsafe link: p/bin/l -> x/../y"},
      {"absolute link", "a.tar.gz", {{"p/l", "", AE_IFLNK, "/etc/passwd"}}, "has an unsafe link: p/l -> /etc/passwd"},
      {"hard link before its file",
       "a.tar.gz",
       {{"p/a", "", AE_IFREG, "", "p/b"}, {"p/b", "x"}},
       "has a hard link to a file it hasn't unpacked: p/a -> p/b"},
      {"hard link out",
       "a.tar.gz",
       {{"p/a", "", AE_IFREG, "", "../../etc/passwd"}},
       "has an unsafe link: p/a -> ../../etc/passwd"},
      {"device node", "a.tar.gz", {{"p/dev", "", AE_IFCHR}}, "has an unsafe path: p/dev"},
      {"zip climbing", "a.zip", {{"../b", "x"}}, "has an unsafe path: ../b"},
      {"zip backslash climbing", "a.zip", {{"a\\..\\..\\b", "x"}}, "has an unsafe path: "},
  };
  for (const Row& row : rows) {
    auto done = unpack(row.archive, row.entries);
    ASSERT_FALSE(done) << row.name;
    EXPECT_NE(done.error().full_text().find(row.message), std::string::npos)
        << row.name << ": " << done.error().full_text();
  }
  // From `dest`, "../b" would be root/b, and so would "a\..\..\b": "a" is entered and left, then
  // the second ".." climbs out.
  EXPECT_FALSE(std::filesystem::exists(root / "b"));
}

TEST_F(Unpack, ZipKeepsItsPathsAndWritesLinksAsText) {
  // In a zip, "a/../c" is resolved to "c" rather than refused, and the link's target becomes the
  // file's text, so "/etc/passwd" is harmless as contents.
  auto done = unpack(
      "b.zip",
      {{"bin/", "", AE_IFDIR}, {"bin/llama-server", "elf"}, {"a/../c", "c"}, {"bin/lib", "", AE_IFLNK, "/etc/passwd"}});
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(read_back(dest / "bin/llama-server"), "elf");
  EXPECT_EQ(read_back(dest / "c"), "c");
  EXPECT_FALSE(std::filesystem::is_symlink(dest / "bin/lib"));
  EXPECT_EQ(read_back(dest / "bin/lib"), "/etc/passwd");
}

TEST_F(Unpack, ATarLinkThenAZipCannotWriteOutside) {
  // The tar plants a link that stays inside; the zip then tries to write
  // through it, and through a link it finds already on disk.
  std::filesystem::create_directories(root / "outside");
  // Made directly on disk, so it stands for a link that was there before the archive was opened.
  std::filesystem::create_directory_symlink(root / "outside", dest / "planted");
  auto through_planted = unpack("c.zip", {{"planted/x", "x"}});
  ASSERT_FALSE(through_planted);
  EXPECT_NE(through_planted.error().full_text().find("planted/x would be unpacked through a link"), std::string::npos);
  // Dropping "p" turns this path into planted/y, so the tar meets the same link as the zip did.
  auto through_tar = unpack("d.tar.gz", {{"p/planted/y", "y"}});
  ASSERT_FALSE(through_tar);
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
}

TEST_F(Unpack, ASecondArchiveAddsAndReplaces) {
  // The tar loses "p" and the zip keeps its whole path, so "p/a" and "a" name the same file. The
  // second archive replaces that file and leaves "b" alone.
  ASSERT_TRUE(unpack("1.tar.gz", {{"p/a", "one"}, {"p/b", "b"}}));
  ASSERT_TRUE(unpack("2.zip", {{"a", "two"}}));
  EXPECT_EQ(read_back(dest / "a"), "two");
  EXPECT_EQ(read_back(dest / "b"), "b");
}

TEST_F(Unpack, AnEntryNamedLikeAnExistingLinkReplacesTheLinkNotItsTarget) {
  std::ofstream(root / "victim") << "keep";
  // The link is the entry's own name here, not a folder on the way, so the entry isn't refused.
  // The link is removed and a new file made in its place; opening "a" for writing would have
  // overwritten the victim.
  std::filesystem::create_symlink(root / "victim", dest / "a");
  ASSERT_TRUE(unpack("e.zip", {{"a", "new"}}));
  EXPECT_EQ(read_back(root / "victim"), "keep");
  EXPECT_EQ(read_back(dest / "a"), "new");
}

}  // namespace
}  // namespace zqv::runtime::components
