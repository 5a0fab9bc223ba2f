/*
 * Pins the base64, URL-safe base64 and hex codecs by fixed examples and by texts the decoders must
 * refuse. Decoding answers a Result, so a good text is compared through value_or and a bad one by
 * the words of its error.
 */
#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"

namespace zqv::crypto {
namespace {

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string_view bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xFB\xFF", "+/8="}};
  // The bytes FB FF split into the 6-bit values 62, 63 and 60, so the last case reaches both '+'
  // and '/'.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text).value_or("<error>"), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text, message_part;
  } cases[] = {
      {"Zg", "length 2"},  // padding left out
      {"Zg=", "length 3"},
      {"Zm9v\nYmFy", "length 9"},
      {"Zm9v YmE", "byte 0x20 at offset 4"},  // white space
      {"Zm9vYm\r\n", "byte 0x0D at offset 6"},
      {"Zm-v", "character '-' at offset 2"},  // the URL-safe alphabet
      {"Zh==", "trailing bits"},              // same bits as "Zg==" plus a stray one
      {"Zm9=", "trailing bits"},
      {"Zg=A", "character '=' at offset 2"},
      {"Z===", "character '=' at offset 1"},
      {"====", "character '=' at offset 0"},
      {"Zm9vY===", "character '=' at offset 5"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    // Stops the test here on a success, since the next check reads r.error().
    ASSERT_FALSE(r) << testing::PrintToString(c.text);
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos)
        << testing::PrintToString(c.text) << ": " << r.error().message();
  }
}

TEST(Base64Url, NoPaddingAndItsOwnAlphabet) {
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  EXPECT_EQ(base64url_encode("foob"), "Zm9vYg");
  EXPECT_EQ(base64url_decode("-_8").value_or("<error>"), "\xFB\xFF");
  EXPECT_EQ(base64url_decode("").value_or("<error>"), "");
  // "Zm9vY" leaves one character over, whose 6 bits can't fill a byte.
  for (std::string_view bad : {"Zm9vYg==", "+/8", "Z", "Zm9vY", "Zh", "Zm 9"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Hex, RoundTripAndRefusals) {
  // The length 4 is given because the first byte is zero and would end the literal.
  EXPECT_EQ(hex_encode(std::string_view("\x00\x7F\xAB\xFF", 4)), "007fabff");
  EXPECT_EQ(hex_decode("007FabFF").value_or("<error>"), std::string_view("\x00\x7F\xAB\xFF", 4));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("0g"));
  // A sign is no hex digit, though number parsers commonly take one.
  EXPECT_FALSE(hex_decode("+1"));
}

}  // namespace
}  // namespace zqv::crypto
