/*
 * Covers the ways an encoding is settled: by a byte order mark, by the bytes being valid UTF-8, by
 * a guess marked `detected`, or by a name the caller gives. Results are compared as UTF-8 bytes.
 */
#include "zqv-core/text/charset.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

TEST(Charset, ByteOrderMarksDecideAndAreDropped) {
  DecodedText utf8 = decode_text_bytes("\xEF\xBB\xBFhi");
  EXPECT_EQ(utf8.text, "hi");
  EXPECT_EQ(utf8.encoding, "UTF-8");
  EXPECT_FALSE(utf8.detected);
  // The explicit length keeps the zero bytes; without it the string would end at the first one.
  DecodedText le = decode_text_bytes(std::string("\xFF\xFEh\0\xE9\0", 6));
  EXPECT_EQ(le.text, "h\xC3\xA9");
  EXPECT_EQ(le.encoding, "UTF-16LE");
  DecodedText be = decode_text_bytes(std::string("\xFE\xFF\0h\xD8\x3D", 6));  // a lone high surrogate at the end
  EXPECT_EQ(be.text, "h\xEF\xBF\xBD");
  EXPECT_EQ(be.encoding, "UTF-16BE");
}

TEST(Charset, ValidUtf8IsTakenAsItIs) {
  DecodedText d = decode_text_bytes("caf\xC3\xA9");
  EXPECT_EQ(d.text, "caf\xC3\xA9");
  EXPECT_EQ(d.encoding, "UTF-8");
  EXPECT_FALSE(d.detected);
}

TEST(Charset, LatinTextIsGuessedAsWindows1252) {
  // Each "\xE9" or similar byte lacks the continuation bytes UTF-8 requires, so a guess is needed.
  // The literal is split because "\xE9e" would be read as one longer hex escape.
  const std::string latin =
      "Le caf\xE9 est tr\xE8s bon, et la cr\xE8me br\xFBl\xE9"
      "e aussi. D\xE9j\xE0 vu.";
  DecodedText d = decode_text_bytes(latin);
  EXPECT_TRUE(d.detected);
  EXPECT_EQ(d.encoding, "windows-1252");
  EXPECT_NE(d.text.find("caf\xC3\xA9"), std::string::npos);
}

TEST(Charset, NamedEncodingsAndBadBytes) {
  EXPECT_EQ(decode_charset("\x82\xA0", "Shift_JIS"), "\xE3\x81\x82");  // あ
  EXPECT_EQ(decode_charset("\x80", "windows-1252"), "\xE2\x82\xAC");   // €
  // Bytes that can't be decoded come out as U+FFFD, here for a character cut short.
  EXPECT_EQ(decode_charset("\x82", "Shift_JIS"), "\xEF\xBF\xBD");      // a lead byte alone
  EXPECT_EQ(decode_charset("\xE9", "no-such-encoding"), "\xC3\xA9");   // taken as windows-1252
}

}  // namespace
}  // namespace zqv::text
