// Word 97–2003 documents built here: a FIB, a piece table, and (for
// headings) one page of paragraph properties.

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/word.hpp"
#include "zqv-docs/tests/ole_fixture.hpp"

namespace zqv::docs {
namespace word_test {

using test::put_u16;
using test::put_u32;

// The two streams a Word file needs here. The main stream is 2048 zero bytes, so any header field
// not written reads as 0. It has the header at the start, the text at 1024 and the paragraph page,
// if there is one, at 1536. The table stream starts empty and grows by appending, so an offset
// into it has to be taken before the append.
struct WordFile {
  std::string word = std::string(2048, '\0');
  std::string table;
};

// One compressed piece holding `text` at offset 1024; `heading_end`, when
// given, is the byte offset just past a paragraph mark styled Heading 1.
WordFile make_word(std::string_view text, std::uint16_t nfib = 193, std::uint16_t flags = 0,
                   std::optional<std::uint32_t> heading_end = std::nullopt) {
  WordFile f;
  put_u16(f.word, 0, 0xA5EC);
  put_u16(f.word, 2, nfib);
  put_u16(f.word, 10, flags);
  put_u32(f.word, 76, static_cast<std::uint32_t>(text.size()));  // ccpText
  // With a heading, the text has 512 bytes before the paragraph page at 1536 overwrites it.
  f.word.replace(1024, text.size(), text);
  // Clx: a Prc of size 2, then the Pcdt with one piece.
  std::string clx = std::string("\x01\x02\x00xy", 5) + "\x02";
  // Two character positions of 4 bytes, then one 8-byte piece descriptor whose file offset sits 2
  // bytes in, hence 8 + 2 below.
  std::string plc(4 + 4 + 8, '\0');
  put_u32(plc, 0, 0);
  put_u32(plc, 4, static_cast<std::uint32_t>(text.size()));
  // Bit 0x40000000 marks one byte per character, and such a piece stores its offset doubled: 1024
  // is written as 2048.
  put_u32(plc, 8 + 2, (1024u * 2) | 0x40000000u);
  std::string lcb(4, '\0');
  put_u32(lcb, 0, static_cast<std::uint32_t>(plc.size()));
  clx += lcb + plc;
  f.table = clx;
  put_u32(f.word, 418, 0);
  // The Clx is 5 + 1 + 4 + 16 = 26 bytes whatever the text's length, because it holds positions
  // and not characters.
  put_u32(f.word, 422, static_cast<std::uint32_t>(clx.size()));
  if (heading_end) {
    std::string page(512, '\0');
    put_u32(page, 0, 1024);
    put_u32(page, 4, *heading_end);
    // The entry counts in two-byte words so that it fits one byte: 200 stands for offset 400 in
    // the page.
    page[8] = static_cast<char>(400 / 2);  // BxPap of paragraph 0
    page[400] = 0;                         // cb 0: the next byte counts words
    page[401] = 1;
    put_u16(page, 402, 1);  // istd 1: Heading 1
    page[511] = 1;          // crun
    // 1536 is 3 × 512 and must agree with the page number written to the bin table below.
    f.word.replace(1536, 512, page);
    std::string bins(12, '\0');
    put_u32(bins, 0, 1024);
    put_u32(bins, 4, *heading_end);
    put_u32(bins, 8, 3);  // the page at 3 × 512
    // Taken before the bins are appended, so it is the Clx's length and therefore where the bins
    // begin.
    put_u32(f.word, 258, static_cast<std::uint32_t>(f.table.size()));
    put_u32(f.word, 262, 12);
    f.table += bins;
  }
  return f;
}

// Passing another table name leaves the document without the stream that its flags select.
Result<Document> read(const WordFile& f, std::string_view table_name = "0Table") {
  Result<CompoundFile> ole =
      parse_compound_file(test::make_compound_file({{"WordDocument", f.word}, {std::string(table_name), f.table}}));
  if (!ole) return fail(ole.error().message());
  return read_word_bytes(*ole);
}

std::string all_text(const Document& doc) {
  std::string out;
  for (const Section& s : doc.sections) out += (out.empty() ? "" : "\n\n") + s.text;
  return out;
}

TEST(Word, TextFieldsAndTables) {
  // Bytes 0x93 and 0x94 are curly quotes and 0x0B is a line break. 0x07 ends a cell, and a further
  // 0x07 ends the row. 0x13, 0x14 and 0x15 open, split and close a field, of which only the part
  // after 0x14 is kept, so PAGE leaves nothing. The literals break after \x07 because a following
  // b, c or d would be read as more hex digits.
  Result<Document> doc =
      read(make_word("Body \x93q\x94\ttab\x0Bline\r\r"
                     "a\x07"
                     "b1\rb2\x07\x07"
                     "c\x07"
                     "d\x07\x07\r"
                     "\x13 HYPERLINK \"x\" \x14link\x15 text \x13PAGE\x15\r"
                     "last"));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(all_text(*doc),
            "Body \u201Cq\u201D\ttab\nline\n\n| a | b1<br>b2 |\n|---|---|\n| c | d |\n\nlink text\n\nlast");
  EXPECT_EQ(doc->tables, 1u);
}

TEST(Word, HeadingsFromParagraphProperties) {
  // "Title\r" is 6 bytes, so the styled run is 1024 to 1030 and "Body" falls outside it.
  Result<Document> doc = read(make_word("Title\rBody\r", 193, 0, 1024 + 6));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->sections.size(), 1u);
  EXPECT_EQ(doc->sections[0].title, "Title");
  EXPECT_EQ(doc->sections[0].text, "# Title\n\nBody");
}

TEST(Word, Refusals) {
  EXPECT_EQ(read(make_word("x", 100)).error().message(),
            "This is a Word 95 or older document, which can't be read. Ask for it saved as .docx or PDF.");
  EXPECT_TRUE(read(make_word("x", 101)));
  // The table stream is missing too, so this also pins that the password message comes first.
  EXPECT_EQ(read(make_word("x", 193, 0x0100), "none").error().message(),
            "This Word document is password-protected, so it can't be read. Ask for an unprotected copy.");
  EXPECT_EQ(read(make_word("x", 193, 0x0200)).error().message(), kStructureDamaged);  // no 1Table
  WordFile wrong = make_word("x");
  put_u16(wrong.word, 0, 0x1234);
  EXPECT_EQ(read(wrong).error().message(), "The file is damaged: it isn't a Word document.");
  WordFile bad_clx = make_word("x");
  // The first Clx byte is now neither 1 (a Prc) nor 2 (the Pcdt).
  bad_clx.table[0] = 3;
  EXPECT_EQ(read(bad_clx).error().message(), kStructureDamaged);
}

}  // namespace word_test
}  // namespace zqv::docs
