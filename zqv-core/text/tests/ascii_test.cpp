/*
 * Pins down that the ASCII helpers act on ASCII bytes alone and leave the bytes of UTF-8
 * characters as they are.
 */
#include "zqv-core/text/ascii.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

TEST(AsciiSpace, TheCLocalesSetAndXmls) {
  for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(is_ascii_space(c)) << int(c);
  for (char c : std::string_view(" \t\n\r")) EXPECT_TRUE(is_xml_space(c)) << int(c);
  for (char c : std::string_view("\v\f")) EXPECT_FALSE(is_xml_space(c)) << int(c);
  // 0x0E follows "\r" and 0x1F precedes the space, so both edges are tested. 0xA0 and 0x85 are
  // negative where char is signed.
  for (char c : std::string_view("x\x1F\x0E\xA0\x85")) {
    EXPECT_FALSE(is_ascii_space(c)) << int(c);
    EXPECT_FALSE(is_xml_space(c)) << int(c);
  }
}

TEST(AsciiSpace, TrimLeavesOtherSpaces) {
  EXPECT_EQ(ascii_trim(" \t a b \r\n\v\f"), "a b");
  EXPECT_EQ(ascii_trim(" \t "), "");
  EXPECT_EQ(ascii_trim(""), "");
  EXPECT_EQ(ascii_trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // U+00A0 is not ASCII
}

TEST(AsciiCase, OnlyAToZChangeCase) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");  // É stays
  EXPECT_EQ(ascii_upper("utf-8 \xC3\xA9"), "UTF-8 \xC3\xA9");
  EXPECT_TRUE(equal_ascii_ci("Content-Type", "cONTENT-tYPE"));
  EXPECT_TRUE(equal_ascii_ci("", ""));
  EXPECT_FALSE(equal_ascii_ci("html", "htm"));
  // "@" (0x40) and "`" (0x60) differ just in bit 0x20, as "A" and "a" do, so ignoring that bit for
  // every byte would wrongly equate them.
  EXPECT_FALSE(equal_ascii_ci("@", "`"));  // one apart from A and a, not letters
  EXPECT_FALSE(equal_ascii_ci("\xC3\xA9", "\xC3\x89"));
}

}  // namespace
}  // namespace zqv::text
