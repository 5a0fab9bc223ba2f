// HWP 5.0 documents built here: a file header, DocInfo styles and section
// records, stored plain or raw-deflated.

#include <gtest/gtest.h>

#include "zqv-core/testing/deflate.hpp"
#include "zqv-docs/detail/hwp.hpp"
#include "zqv-docs/tests/ole_fixture.hpp"

namespace zqv::docs {
namespace hwp_test {

using test::put_u16;
using test::put_u32;

// Packs tag into the low 10 bits, level into the next 10 and size into the top 12. A level 0
// record with tag 66 and 10 bytes of data gets the header 0x00A00042. A size of 0xFFF or more
// can't go in the 12-bit field, so 0xFFF there acts as a marker and the real size follows as four
// more bytes.
std::string record(std::uint16_t tag, std::uint16_t level, const std::string& data) {
  std::string h(4, '\0');
  if (data.size() >= 0xFFF) {
    put_u32(h, 0, tag | (level << 10) | (0xFFFu << 20));
    std::string size(4, '\0');
    put_u32(size, 0, static_cast<std::uint32_t>(data.size()));
    return h + size + data;
  }
  put_u32(h, 0, tag | (level << 10) | (static_cast<std::uint32_t>(data.size()) << 20));
  return h + data;
}
std::string units(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}
// The style index sits in byte 10, so leaving it out shortens the data to 10 bytes instead of
// writing index 0, which would name a real style.
std::string para_header(std::uint16_t level, std::optional<std::uint8_t> style) {
  std::string data(style ? 11 : 10, '\0');
  if (style) data[10] = static_cast<char>(*style);
  return record(66, level, data);
}
// The text record goes one level below its header, which is how the pair is tied together in the
// flat record stream.
std::string para(std::uint16_t level, std::u16string_view text, std::optional<std::uint8_t> style = std::nullopt) {
  return para_header(level, style) + record(67, level + 1, units(text));
}
// Both names are written as a 16-bit count of UTF-16 units, not bytes, followed by the units. A
// style's index is just its position in DocInfo, so the order of these records matters.
std::string style(std::u16string_view local, std::u16string_view english = u"") {
  std::string data(2, '\0');
  put_u16(data, 0, static_cast<std::uint16_t>(local.size()));
  data += units(local);
  std::string second(2, '\0');
  put_u16(second, 0, static_cast<std::uint16_t>(english.size()));
  return record(42, 0, data + second + units(english));
}
// Column comes before row, both here and in the record. The cell's paragraphs are the records that
// follow it, not part of its data.
std::string cell(std::uint16_t level, std::uint16_t column, std::uint16_t row) {
  std::string data(12, '\0');
  put_u16(data, 8, column);
  put_u16(data, 10, row);
  return record(72, level, data);
}
// A size below 40 leaves out the properties and one below 36 the version too, which gives the
// truncated headers. The size must be at least 17, or the replaced signature would make the string
// longer than asked.
std::string file_header(std::uint32_t version, std::uint32_t properties, std::size_t size = 256) {
  std::string h(size, '\0');
  h.replace(0, 17, "HWP Document File");
  if (size >= 36) put_u32(h, 32, version);
  if (size >= 40) put_u32(h, 36, properties);
  return h;
}

// Goes through the real container parser, so a fault in the built container shows up as an error
// message rather than as missing text.
Result<Document> read(std::vector<test::OleStream> streams) {
  Result<CompoundFile> ole = parse_compound_file(test::make_compound_file(streams));
  if (!ole) return fail(ole.error().message());
  return read_hwp_file(*ole);
}

std::string all_text(const Document& doc) {
  std::string out;
  for (const Section& s : doc.sections) out += (out.empty() ? "" : "\n\n") + s.text;
  return out;
}

// A tab takes eight units in the text: the character and seven more that must be skipped. The
// expected "A\tB" has no trace of the seven.
const std::u16string kTab = std::u16string(u"\u0009") + std::u16string(7, u'\u0000');

TEST(Hwp, ParagraphsHeadingsTablesAndTextBoxes) {
  // Paragraphs refer to these by index. Index 2 is a heading through its Korean local name, and
  // index 3 through its English name, with 12 cut to the six levels Markdown has.
  const std::string info = style(u"Normal") + style(u"Body") + style(u"\uAC1C\uC694 2") + style(u"Mine", u"Outline 12");
  const std::string table_ctrl = record(71, 1, " lbt");
  const std::string box_ctrl = record(71, 1, " osg");
  // The cells arrive as (column, row) pairs and one of them has no paragraph, so the grid must
  // still show an empty field. Style 2 on "a" must not make a heading inside the table. Text under
  // the " osg" control joins its paragraph on new lines, while text under "daeh" must not appear
  // at all.
  const std::string section =
      para(0, u"Intro", 2) + para_header(0, std::nullopt) +  // a 10-byte header: no style, so no heading
      record(67, 1, units(u"Short header")) + para(0, u"A" + kTab + u"B\u000D") + para(0, u"x\u001Ey\u0018z\nline", 3) +
      para_header(0, std::nullopt) + record(67, 1, units(u"Has a table")) + table_ctrl + cell(2, 0, 0) +
      para(2, u"a", 2) + cell(2, 1, 0) + para(2, u"b|c") + cell(2, 0, 1) + cell(2, 1, 1) + para(2, u"d") +
      para_header(0, std::nullopt) + record(67, 1, units(u"p")) + box_ctrl + para(2, u"x") + para(2, u"y") +
      para_header(0, std::nullopt) + record(71, 1, "daeh") + para(2, u"header text");
  // The same content must read the same both ways. Bit 0 of the properties says whether the
  // streams are deflated, so it has to change together with the packing.
  for (bool compressed : {false, true}) {
    const auto pack = [&](const std::string& s) { return compressed ? zqv::test::deflated(s, -15) : s; };
    // Section numbers are followed from 0 up to the first gap. Section2 is absent, so Section3
    // must stay out of the text.
    Result<Document> doc = read({{"FileHeader", file_header(0x05000000, compressed ? 1 : 0)},
                                 {"DocInfo", pack(info)},
                                 {"BodyText/Section0", pack(section)},
                                 {"BodyText/Section1", pack(para(0, u"second section"))},
                                 {"BodyText/Section3", pack(para(0, u"never read"))}});
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->tables, 1u);
    EXPECT_EQ(
        all_text(*doc),
        "## Intro\n\nShort header\n\nA\tB\n\n###### x y-z line\n\nHas a table\n\n| a | b\\|c |\n|---|---|\n|  | d "
        "|\n\np\nx\ny\n\nsecond section");
  }
}

TEST(Hwp, HeaderChecks) {
  // The body section is empty, so the outcome depends on the header alone.
  const auto message = [](std::string header) {
    Result<Document> doc = read({{"FileHeader", std::move(header)}, {"BodyText/Section0", ""}});
    return doc ? std::string("(ok)") : doc.error().message();
  };
  // At 36 bytes the version is there but the properties are not. A current version is then
  // reported as damaged, while an old version still gets its own message, so the version has to be
  // looked at before the missing properties.
  EXPECT_EQ(message(file_header(0x05000000, 0, 36)), std::string(kStructureDamaged));
  EXPECT_EQ(
      message(file_header(0x04000000, 0, 36)),
      "This is a Hangul 3.0 or older document, which can't be read. Ask for it saved as a current .hwp, .hwpx or PDF.");
  // 0x6 sets both bits 1 and 2, and the password message must win. Bit 2 alone gives the
  // distribution message.
  EXPECT_EQ(message(file_header(0x05000000, 0x6)),
            "This Hangul document is password-protected, so it can't be read. Ask for an unprotected copy.");
  EXPECT_EQ(message(file_header(0x05000000, 0x4)),
            "This is a Hangul distribution document (\uBC30\uD3EC\uC6A9 \uBB38\uC11C), whose text is locked. Ask for a "
            "regular .hwp or PDF.");
  EXPECT_EQ(message("HWP Document Fil"), "The file is damaged: it isn't a Hangul 5.0 document.");
  EXPECT_EQ(message(file_header(0x05000000, 0)), "(ok)");
  Result<std::string> bad = inflate_hwp_stream("\xFF\xFF\xFF\xFF", true);
  EXPECT_EQ(bad.error().message(), "The file is damaged: a part of it won't decompress (corrupt deflate stream).");
  // A stream cut in half still yields the text decoded before the cut, unlike the corrupt stream
  // above, which is an error.
  const std::string whole = zqv::test::deflated(std::string(100000, 'x'), -15);
  EXPECT_EQ(inflate_hwp_stream(whole.substr(0, whole.size() / 2), true)->size() > 0, true);
}

TEST(Hwp, RecordsAndStyles) {
  // 5000 bytes is over 0xFFF, so this record takes the long form with the separate size.
  const std::string big(5000, 'q');
  std::vector<HwpRecord> records =
      split_hwp_records(record(67, 1, big) + record(66, 0, "ab") + std::string("\x42\x00\x30\x00"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].data.size(), 5000u);
  EXPECT_EQ(records[1].level, 0u);
  // Level 0 is raised to 1, and words after the number rule a name out. A lone surrogate in the
  // local name drops the style even though its English name would match. Dropped styles still use
  // up an index, so the third one is found at 2.
  OutlineStyles styles =
      hwp_outline_styles(split_hwp_records(style(u"Outline 0") + style(u"Outline 1 more") + style(u"x", u"Outline 3") +
                                           style(std::u16string(1, char16_t(0xD800)) + u"bad", u"Outline 4")));
  EXPECT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[0], 1u);
  EXPECT_EQ(styles[2], 3u);
}

}  // namespace hwp_test
}  // namespace zqv::docs
