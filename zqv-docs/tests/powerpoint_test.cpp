// PowerPoint 97–2003 streams built here, record by record.

#include <gtest/gtest.h>

#include "zqv-docs/detail/powerpoint.hpp"
#include "zqv-docs/tests/ole_fixture.hpp"

namespace zqv::docs {
namespace {

using test::put_u16;
using test::put_u32;

// Makes one record: an 8-byte header, then the body. The first 16 bits hold 0xF in the low four
// for a container and the instance above them, so a container of instance 2 starts with 0x002F.
// The type and the body's length follow. A container's body is simply its child records joined
// together.
std::string rec(std::uint16_t type, std::string body, bool container = false, std::uint16_t instance = 0) {
  std::string h(8, '\0');
  put_u16(h, 0, static_cast<std::uint16_t>((instance << 4) | (container ? 0xF : 0)));
  put_u16(h, 2, type);
  put_u32(h, 4, static_cast<std::uint32_t>(body.size()));
  return h + body;
}
std::string u32s(std::initializer_list<std::uint32_t> values) {
  std::string out(4 * values.size(), '\0');
  std::size_t i = 0;
  for (std::uint32_t v : values) put_u32(out, 4 * i++, v);
  return out;
}
// Widens ASCII to UTF-16 by adding a zero byte after each character. Record 4008, used directly in
// deck(), holds one byte per character instead.
std::string chars(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, c) + '\0';
  return rec(4000, out);
}
// Says what the text records after it are: 0 for a title, 1 for body text, 2 for notes.
std::string header(std::uint32_t type) { return rec(3999, u32s({type})); }

struct Deck {
  std::string stream;
  std::string user;
};

// Lays out document, slide, directory and edit record in that order, reading each offset from the
// stream's size just before appending. "dropped" comes before any 1011 record, so it belongs to no
// slide. The notes entry carries the id 5, and the slide's 1007 record ends in the same 5, which
// ties them together.
Deck deck(bool second_edit = false) {
  const std::string slides =
      rec(4080,
          chars("dropped") + rec(1011, u32s({2, 0, 0, 256})) + header(0) + chars(" Title\r two ") + header(1) +
              rec(4008, "line1\r\rline2") + header(0) + chars("Second title"),
          true, 0);
  const std::string notes =
      rec(4080, rec(1011, u32s({3, 0, 0, 5})) + header(2) + chars("note one\rtwo") + header(0) + chars("nt title"),
          true, 2);
  const std::string document = rec(1000, slides + notes, true);
  // The first text repeats the outline's body and must not appear twice. The second contains a
  // control character that has to vanish.
  const std::string textbox = rec(0xF00D, header(1) + chars("line1\r\rline2") + chars("Box\x01 text"), true);
  const std::string slide =
      rec(1006, rec(1007, u32s({0, 0, 0, 0, 5})) + rec(0xF002, rec(0xF003, textbox, true), true), true);
  Deck d;
  d.stream = document;
  const std::uint32_t slide_at = static_cast<std::uint32_t>(d.stream.size());
  d.stream += slide;
  const std::uint32_t dir_at = static_cast<std::uint32_t>(d.stream.size());
  // The first word packs a count above the low 20 bits and a starting id in them: two offsets from
  // id 1, so id 1 is the document at 0 and id 2 is the slide.
  d.stream += rec(6002, u32s({(2u << 20) | 1u, 0, slide_at}));
  std::uint32_t edit_at = static_cast<std::uint32_t>(d.stream.size());
  d.stream += rec(4085, u32s({0, 0, 0, dir_at, 1, 0, 0}));
  if (second_edit) {
    // A newer edit moves persist id 2 to a copy of the slide with other text, and points back at the old edit.
    const std::uint32_t copy_at = static_cast<std::uint32_t>(d.stream.size());
    d.stream += rec(1006, rec(0xF00D, chars("Newer"), true), true);
    const std::uint32_t dir2 = static_cast<std::uint32_t>(d.stream.size());
    // Lists id 2 alone, so the document's id 1 can be found just by following edit_at back to the
    // older edit.
    d.stream += rec(6002, u32s({(1u << 20) | 2u, copy_at}));
    const std::uint32_t edit2 = static_cast<std::uint32_t>(d.stream.size());
    d.stream += rec(4085, u32s({0, 0, edit_at, dir2, 1, 0, 0}));
    edit_at = edit2;
  }
  d.user = std::string(12, '\0') + u32s({0xE391C05F, edit_at});
  return d;
}

Result<std::vector<Slide>> read(const Deck& d) {
  Result<CompoundFile> ole =
      parse_compound_file(test::make_compound_file({{"Current User", d.user}, {"PowerPoint Document", d.stream}}));
  if (!ole) return fail(ole.error().message());
  return read_powerpoint_file(*ole);
}

TEST(PowerPoint, SlidesTitlesBodiesAndNotes) {
  Result<std::vector<Slide>> slides = read(deck());
  ASSERT_TRUE(slides) << slides.error().message();
  ASSERT_EQ(slides->size(), 1u);
  const Slide& s = (*slides)[0];
  EXPECT_EQ(s.title, "Title two");
  EXPECT_EQ(s.text, "- line1\n- line2\n- Second title\n- Box text");
  EXPECT_EQ(s.notes, "note one two");
  EXPECT_FALSE(s.hidden);

  Result<std::vector<Slide>> newer = read(deck(true));
  ASSERT_TRUE(newer) << newer.error().message();
  EXPECT_EQ((*newer)[0].text, "- line1\n- line2\n- Second title\n- Newer");
  // The replacement slide has no 1007 record, so nothing links it to the notes any more.
  EXPECT_EQ((*newer)[0].notes, std::nullopt);
}

TEST(PowerPoint, Refusals) {
  Deck locked = deck();
  put_u32(locked.user, 12, 0xF3D1C4DF);
  EXPECT_EQ(read(locked).error().message(),
            "This PowerPoint file is password-protected, so it can't be read. Ask for an unprotected copy.");
  Deck short_user = deck();
  short_user.user.resize(15);
  EXPECT_EQ(read(short_user).error().message(), kStructureDamaged);
  Deck not_a_document = deck();
  // Offset 2 is the type field of the first record, which turns the document's 1000 into 1001.
  put_u16(not_a_document.stream, 2, 1001);
  EXPECT_EQ(read(not_a_document).error().message(), kStructureDamaged);
  Deck no_edit = deck();
  // Bytes 16 to 19 hold the offset of the latest edit. At offset 0 lies the document record, not
  // an edit.
  put_u32(no_edit.user, 16, 0);
  EXPECT_EQ(read(no_edit).error().message(), kStructureDamaged);
}

}  // namespace
}  // namespace zqv::docs
