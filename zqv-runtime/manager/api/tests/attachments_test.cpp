// Chat attachments: names made safe, the size and PDF checks, the folders
// they go to, and the "saveAttachment" method with the documents role on and off.
#include "zqv-runtime/manager/api/detail/attachments.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

// Renders the error as one string, so a single comparison covers the code, the detail after ": "
// and the parameters as JSON.
std::string problem_of(const Error& e) { return Problem::from_error(e).text(); }

TEST(Attachments, NamesAreMadeSafe) {
  // The long rows work to 120 bytes. 191 n's plus the 9 bytes of ".markdown" keep the extension
  // and lose n's, 111 + 9 = 120. ".longerthanten" is too long to be kept, so the cut runs straight
  // through at 120. 119 n's and a two-byte "é" would end at 121, so the whole letter goes rather
  // than half of it.
  struct Case {
    std::string given;
    std::string stored;
  } cases[] = {
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"a/b/c.txt", "c.txt"},
      {". . ..", "attachment"},
      {"<>:\"|?*", "attachment"},
      {".bashrc", "bashrc"},
      {"word. . ", "word"},
      {"aux.log", "_aux.log"},
      {"Com1.txt", "_Com1.txt"},
      {"lpt0", "_lpt0"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
      {"tab\there\x7F.txt", "tabhere.txt"},
      {std::string(200 - 9, 'n') + ".markdown", std::string(111, 'n') + ".markdown"},
      {std::string(180, 'n') + ".longerthanten", std::string(120, 'n')},
      {std::string(119, 'n') + "\u00E9\u00E9", std::string(119, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_attachment_name(c.given), c.stored) << c.given;
}

TEST(Attachments, SizeAndPdfChecks) {
  zqv::test::TempDir dir;
  // Unpadded text is refused; the expected detail is taken from the decoder itself, so its wording
  // can change freely.
  EXPECT_EQ(problem_of(decode_attachment_data("x", "YQ").error()),
            "badRequest: attachment data: " + crypto::base64_decode("YQ").error().message());
  EXPECT_EQ(*decode_attachment_data("x", "YQ=="), "a");
  // 20971520 bytes encode to 27962028 characters, so this is one too many. Its length is no
  // multiple of four either, yet the size is what gets reported.
  EXPECT_EQ(problem_of(decode_attachment_data("big.bin", std::string(27962029, 'A')).error()),
            R"(attachmentTooLarge {"maxMib":20,"name":"big.bin"})");
  // The limit is inclusive: exactly 20 MiB is stored, one byte more is not.
  EXPECT_TRUE(save_attachment(dir.path(), "ok.bin", std::string(kAttachmentLimit, 'x')));
  EXPECT_EQ(problem_of(save_attachment(dir.path(), "big.bin", std::string(kAttachmentLimit + 1, 'x')).error()),
            R"(attachmentTooLarge {"maxMib":20,"name":"big.bin"})");
  EXPECT_TRUE(save_attachment(dir.path(), "x.PDF", "%PDF-1.7\n..."));
  // The marker starts at offset 1024, too late to count, and the problem carries the cleaned name
  // without "dir/".
  EXPECT_EQ(problem_of(save_attachment(dir.path(), "dir/late.pdf", std::string(1024, ' ') + "%PDF-").error()),
            R"(attachmentNotPdf {"name":"late.pdf"})");
  EXPECT_FALSE(save_attachment(dir.path(), "tiny.pdf", "%PDF"));
}

TEST(Attachments, EachFileGetsAFolderOfItsOwn) {
  zqv::test::TempDir dir;
  // Nothing creates "workspace" beforehand, so saving has to make the missing parents too.
  Result<std::filesystem::path> first = save_attachment(dir / "workspace", "same.txt", "one");
  Result<std::filesystem::path> second = save_attachment(dir / "workspace", "same.txt", "two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path().parent_path(), dir / "workspace" / "attachments");
  EXPECT_EQ(first->filename(), "same.txt");
  EXPECT_EQ(zqv::test::get(*second), "two");
  // On POSIX a backslash is an ordinary character in a file name, so the replacement has to work
  // on the text.
  EXPECT_EQ(path_to_slash_text("C:\\a\\b.pdf"), "C:/a/b.pdf");
}

class SaveAttachmentCall : public testing::ManagerCallTest {
 protected:
  // Must run before any call, since `manager()` dereferences a pointer that is null until then.
  // The "documents" launch entry is what turns the role on.
  void start(bool documents) {
    ManagerOptions options = testing::base_manager_options(root_.path());
    if (documents) options.builtin_launches = {{"documents", {"/opt/quorlin", {"--documents"}, {}, std::nullopt}}};
    manager_ = Manager::create(std::move(options));
  }
  Manager& manager() override { return *manager_; }
  zqv::test::TempDir root_;
  std::shared_ptr<Manager> manager_;
};

TEST_F(SaveAttachmentCall, NeedsTheDocumentsRole) {
  start(false);
  // No parameters are given, yet the answer is about the role and not a badRequest.
  EXPECT_EQ(problem("saveAttachment"), "documentsOff");
}

TEST_F(SaveAttachmentCall, SavesUnderTheWorkspace) {
  start(true);
  // A value of the wrong type is reported as missing.
  EXPECT_EQ(problem("saveAttachment", R"({"name":"a.pdf","data":42})"), "badRequest: parameter 'data' is missing");
  const json::Value saved =
      must("saveAttachment", R"({"name":"C:\\docs\\a.pdf","data":")" + crypto::base64_encode("%PDF-1.4 x") + "\"}");
  const std::string path = saved.value("path", "");
  EXPECT_TRUE(path.ends_with("/a.pdf")) << path;
  EXPECT_NE(path.find("/workspace/attachments/"), std::string::npos) << path;
  EXPECT_EQ(zqv::test::get(path), "%PDF-1.4 x");
}

}  // namespace
}  // namespace zqv::runtime
