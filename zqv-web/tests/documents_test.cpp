/*
 * Checks how a downloaded document's size is worded, how its file name is made from the address,
 * and how its bytes reach the disk. The saving tests work in temporary folders and learn the
 * stored path from the result text, because the test doesn't fix the name of the folder under
 * downloads.
 */
#include "zqv-web/detail/documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/url/address.hpp"

namespace zqv::web {
namespace {

TEST(Documents, SizeTexts) {
  // Part of a KB counts as a whole one: 1 byte gives 1 KB, and 12000 bytes, about 11.7 KB, give
  // 12. MB starts at exactly 1048576 bytes, so one byte less still reads 1024 KB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 KB"}, {1, "1 KB"}, {12000, "12 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5u << 20, "5.0 MB"}};
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(format_size(bytes), expected) << bytes;
}

TEST(Documents, FileNames) {
  // The last path segment is percent-decoded; a colon, star, question mark or invalid UTF-8 byte
  // becomes an underscore. The kind is added only when the name lacks it, ignoring case. An empty
  // segment or one of dots alone falls back to "document".
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"https://s.com/Annual%20Report%202024.PDF", "pdf", "Annual Report 2024.PDF"},
      {"https://s.com/download", "pdf", "download.pdf"},
      {"https://s.com/files/", "pdf", "document.pdf"},
      {"https://s.com/...", "pdf", "document.pdf"},
      {"https://s.com/a%3Ab*c%3F.docx", "docx", "a_b_c_.docx"},
      {"https://s.com/%D0%BE%D1%82%D1%87%D1%91%D1%82", "odt", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.odt"},
      {"https://s.com/bad%FFbyte.rtf", "rtf", "bad_byte.rtf"},
  };
  for (const auto& [address, kind, expected] : cases)
    EXPECT_EQ(document_file_name(*url::parse_address(address), kind), expected) << address;

  const std::string long_name =
      document_file_name(*url::parse_address("https://s.com/" + std::string(200, 'a')), "pdf");
  // The limit includes the extension: 116 letters and .pdf make 120, so it is the letters that get
  // cut.
  EXPECT_EQ(long_name.size(), 120u);
  EXPECT_TRUE(long_name.ends_with("aaa.pdf"));
}

TEST(Documents, SavedUnderTheDigestAndNamedForReading) {
  test::TempDir dir;
  const url::Url address = *url::parse_address("https://s.com/papers/report.pdf");
  const ToolOutput first = save_downloaded_document(dir.path(), {address, "%PDF-1.7 body", false}, "pdf");
  const ToolOutput again = save_downloaded_document(dir.path(), {address, "%PDF-1.7 body", false}, "pdf");
  ASSERT_FALSE(first.is_error) << first.text;
  EXPECT_EQ(first.text, again.text);
  // Nine is the length of "saved as ". The rest of the message stays stuck to the file name, but
  // it holds no slash, so parent_path drops both together.
  const std::string folder =
      std::filesystem::path(first.text.substr(first.text.find("saved as ") + 9)).parent_path().filename();
  const std::filesystem::path actual = dir.path() / "downloads" / folder / "report.pdf";
  EXPECT_EQ(folder.size(), 10u);
  EXPECT_EQ(fs::read_file(actual).value(), "%PDF-1.7 body");
  EXPECT_EQ(first.text, "https://s.com/papers/report.pdf is a PDF document (1 KB), saved as " + actual.string() +
                            ".\nRead it with read_document, giving that path: it reads a part at a time. Page text "
                            "isn't here.");

  const ToolOutput cut = save_downloaded_document(dir.path(), {address, "%PDF-cut", true}, "pdf");
  EXPECT_NE(cut.text.find(". Only the first 1 KB could be taken, so its end is missing.\nRead it"), std::string::npos)
      << cut.text;
}

TEST(Documents, ASymlinkedDownloadsFolderIsNotFollowed) {
  test::TempDir dir;
  test::TempDir elsewhere;
  std::filesystem::create_directories(dir.path() / "workspace");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() / "workspace" / "downloads");
  const url::Url address = *url::parse_address("https://s.com/x.pdf");
  const ToolOutput out = save_downloaded_document(dir.path() / "workspace", {address, "%PDF-x", false}, "pdf");
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(out.text.starts_with("Couldn't save the document from https://s.com/x.pdf: ")) << out.text;
  // The error alone wouldn't show that nothing went through the link first, so the target must
  // also be empty.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace zqv::web
