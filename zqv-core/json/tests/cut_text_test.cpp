#include "zqv-core/json/cut_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zqv-core/json/format.hpp"

namespace zqv::json {
namespace {

constexpr std::string_view kKeys[] = {"content"};

// Texts of every width of character: ASCII, two-, three- and four-byte
// UTF-8 (the last two halves of a UTF-16 pair), and a grapheme of several
// of them (a family, a flag).
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = {
      "s0\xF0\x9F\x98\x80 t0",                                                     // 😀
      "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",                                      // é中😀
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // 👨‍👩‍👧
      "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7!",                                         // 🇰🇷!
  };
  return all;
}

// A text's UTF-16 code units, every one that isn't ASCII as its escape.
std::vector<std::string> escaped_units(std::string_view text) {
  std::vector<char16_t> utf16;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    if (cp >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(static_cast<char16_t>(cp));
    }
    at += n;
  }
  std::vector<std::string> units;
  for (char16_t unit : utf16) {
    if (unit < 0x80) {
      units.emplace_back(1, static_cast<char>(unit));
    } else {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      units.emplace_back(escape);
    }
  }
  return units;
}

std::string joined(const std::vector<std::string>& units, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += units[i];
  return out;
}

// The pieces read as a chunk's "content" each and joined.
std::string put_together(const std::vector<std::string>& written) {
  CutText text;
  std::string out;
  for (const std::string& piece : written) {
    auto chunk = parse_piece("{\"content\":\"" + piece + "\"}", kKeys);
    EXPECT_TRUE(chunk.ok()) << piece << ": " << (chunk ? "" : chunk.error().message());
    if (!chunk) continue;
    out += text.add((*chunk)["content"].get_ref<const std::string&>());
  }
  out += text.end();
  return out;
}

TEST(CutText, EveryCutBetweenTwoAndThreePiecesGivesTheTextBack) {
  for (const std::string& whole : texts()) {
    // At the byte level: raw bytes in each piece's string.
    for (std::size_t a = 0; a <= whole.size(); ++a) {
      for (std::size_t b = a; b <= whole.size(); ++b) {
        const std::vector<std::string> pieces = {whole.substr(0, a), whole.substr(a, b - a), whole.substr(b)};
        ASSERT_EQ(put_together(pieces), whole) << "bytes " << a << ", " << b;
      }
    }
    // At the UTF-16 level: escapes, cut between the halves of a pair too.
    const auto units = escaped_units(whole);
    for (std::size_t a = 0; a <= units.size(); ++a) {
      for (std::size_t b = a; b <= units.size(); ++b) {
        const std::vector<std::string> pieces = {joined(units, 0, a), joined(units, a, b),
                                                 joined(units, b, units.size())};
        ASSERT_EQ(put_together(pieces), whole) << "code units " << a << ", " << b;
      }
    }
  }
}

TEST(CutText, AHalfWithoutItsOtherHalfBecomesAReplacementCharacter) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  const struct {
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {{"a\\ud83d", "b"}, "a" + std::string(fffd) + "b"},
      {{"a\\ud83d"}, "a" + std::string(fffd)},
      {{"\\ude00b"}, std::string(fffd) + "b"},
      {{"a\\ud83d", "\\ud83d", "\\ude00"}, "a" + std::string(fffd) + "\xF0\x9F\x98\x80"},
      {{"a\xF0\x9F", "b"}, "a" + std::string(fffd) + "b"},
      {{"a\xF0\x9F", "\\ude00"}, "a" + std::string(fffd) + std::string(fffd)},
      {{"\x80\x80x"}, std::string(fffd) + std::string(fffd) + "x"},
      {{"a\\ud83d", "\x98\x80"}, "a" + std::string(fffd) + std::string(fffd) + std::string(fffd)},
  };
  for (const auto& c : cases) {
    const std::string got = put_together(c.pieces);
    EXPECT_EQ(got, c.text) << c.pieces.front();
    EXPECT_TRUE(format::valid_utf8(got));
  }
}

TEST(CutText, OnlyTheNamedStreamedTextsMayBeCutAndOnlyAtTheirEnds) {
  const struct {
    std::string json;
    bool reads;
  } cases[] = {
      {R"({"content":"a\ud83d"})", true},
      {R"({"content":"\ude00a"})", true},
      {R"({"content":"\ude00"})", true},
      {R"({"x":{"content":"a\ud83d"}})", true},
      {"{\"content\":\"a\xF0\x9F\"}", true},
      {"{\"content\":\"\x9F\x98\x80 a\"}", true},
      // Not at an end of the text.
      {R"({"content":"a\ud83db"})", false},
      {R"({"content":"a\ude00"})", false},
      {R"({"content":"\ud83d\ud83d"})", false},
      {"{\"content\":\"a\xF0\x9F"
       "b\"}",
       false},
      {"{\"content\":\"a\x9F\"}", false},
      {"{\"content\":\"\x80\x80\x80\x80\"}", false},
      // Not a streamed text: another member, a key, an array's element.
      {R"({"id":"a\ud83d"})", false},
      {R"({"\ud83d":"content"})", false},
      {R"({"content":["a\ud83d"]})", false},
      {"{\"id\":\"a\xF0\x9F\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_piece(c.json, kKeys).ok(), c.reads) << c.json;
    // The strict reading of ordinary requests is as it was.
    EXPECT_FALSE(parse(c.json).ok()) << c.json;
  }
  // A document that is one string may be cut too.
  EXPECT_TRUE(parse_piece(R"("a\ud83d")", {}).ok());
  EXPECT_FALSE(parse_piece(R"(["a\ud83d"])", {}).ok());
}

}  // namespace
}  // namespace zqv::json
