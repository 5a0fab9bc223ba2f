/*
 * Checks how a response is classified from its type, first bytes and path, and how packed bodies
 * are unpacked within a size limit. Types are compared without regard to case.
 */
#include "zqv-web/detail/content_kind.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/deflate.hpp"

namespace zqv::web {
namespace {

TEST(ContentKind, TypePredicates) {
  // A response without a type is treated as HTML.
  EXPECT_TRUE(is_html_type(""));
  EXPECT_TRUE(is_html_type("Application/XHTML+xml"));
  EXPECT_FALSE(is_html_type("text/plain"));
  EXPECT_TRUE(is_markdown_type("text/x-Markdown; charset=utf-8"));
  for (const char* type : {"text/plain", "application/json", "application/atom+xml", "TEXT/CSV"})
    EXPECT_TRUE(is_data_text_type(type)) << type;
  EXPECT_FALSE(is_data_text_type("image/png"));
  EXPECT_EQ(clean_header_value("text/html\tx"), "text/html\tx");
  // One byte outside ASCII empties the whole value, while the tab above is kept.
  EXPECT_EQ(clean_header_value("text/h\xC3\xA9"), "");
  EXPECT_EQ(clean_header_value(std::nullopt), "");
}

TEST(ContentKind, DocumentKinds) {
  // Columns are the type, the body, the path and the expected kind. The PDF signature wins over a
  // text/html type. The path's extension is used only when the type is empty or
  // application/octet-stream, and ".pdf" there isn't enough without the signature or type.
  const std::tuple<const char*, const char*, const char*, std::optional<std::string>> cases[] = {
      {"text/html", "%PDF-1.7", "/a", "pdf"},
      {"application/PDF", "", "/a", "pdf"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", "/a", "docx"},
      {"application/vnd.ms-excel", "", "/a", "xls"},
      {"application/vnd.oasis.opendocument.presentation", "", "/a", "odp"},
      {"application/octet-stream", "", "/files/Report.DOCX", "docx"},
      {"", "", "/book.epub", "epub"},
      {"application/octet-stream", "", "/paper.pdf", std::nullopt},
      {"text/plain", "", "/notes.doc", std::nullopt},
      {"", "", "/no-extension", std::nullopt},
  };
  for (const auto& [type, body, path, kind] : cases)
    EXPECT_EQ(document_kind_for(type, body, path), kind) << type << path;
}

TEST(ContentKind, ContentEncodings) {
  const std::string text(5000, 'z');
  // The number given to deflated follows zlib's window bits: 31 makes gzip, 15 zlib and -15 raw
  // deflate. The name "deflate" has to accept both of the last two.
  EXPECT_EQ(decode_content_encoding(" GZIP ", test::deflated(text, 31), 1 << 20)->bytes, text);
  EXPECT_EQ(decode_content_encoding("deflate", test::deflated(text, 15), 1 << 20)->bytes, text);
  EXPECT_EQ(decode_content_encoding("deflate", test::deflated(text, -15), 1 << 20)->bytes, text);
  const Decoded cut = *decode_content_encoding("x-gzip", test::deflated(text, 31), 100);
  EXPECT_EQ(cut.bytes.size(), 100u);
  EXPECT_TRUE(cut.truncated);
  // Output that exactly fills the limit of 5000 isn't truncated.
  const Decoded exact = *decode_content_encoding("gzip", test::deflated(text, 31), 5000);
  EXPECT_FALSE(exact.truncated);
  std::string broken = test::deflated(text, 31);
  broken.resize(broken.size() / 2);
  EXPECT_TRUE(decode_content_encoding("gzip", broken, 1 << 20));  // what came before the error is kept
  EXPECT_EQ(decode_content_encoding("identity", "abc", 10)->bytes, "abc");
  // A list of encodings is refused as a whole, not unpacked step by step.
  Result<Decoded> unknown = decode_content_encoding("gzip, deflate", "x", 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "the site sent its page packed as gzip, deflate, which this tool can't unpack");
}

}  // namespace
}  // namespace zqv::web
