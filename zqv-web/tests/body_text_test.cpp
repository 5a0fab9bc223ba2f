/*
 * Checks how decode_body_text picks a charset and always hands back UTF-8: a byte order mark comes
 * first, then the header's charset, then one named in the page's head, and finally UTF-8.
 */
#include "zqv-web/detail/body_text.hpp"

#include <gtest/gtest.h>

namespace zqv::web {
namespace {

TEST(BodyText, ChoosesTheEncoding) {
  const std::string latin = "caf\xE9";
  const std::string utf8 = "caf\xC3\xA9";
  // Columns are the case name, the Content-Type, the raw body and the expected text. The UTF-16
  // body needs its length of 6, because its zero bytes would otherwise end the string. Literals
  // are split after \xFF so that the "b" isn't read as another hex digit.
  const std::tuple<const char*, std::string, std::string, std::string> cases[] = {
      {"header names it", "text/html; charset=ISO-8859-1", latin, utf8},
      {"quoted label", "text/html; charset=\"latin1\"", latin, utf8},
      {"capital C is not seen; the head decides", "text/html; Charset=latin1", "<meta charset='windows-1252'>" + latin,
       "<meta charset='windows-1252'>" + utf8},
      {"unknown label: UTF-8, head not asked", "text/html; charset=bogus", "<meta charset=latin1>" + utf8,
       "<meta charset=latin1>" + utf8},
      {"head scan", "text/html", "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">" + latin,
       "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">" + utf8},
      {"nothing named: UTF-8", "", utf8, utf8},
      {"BOM wins over the header", "text/html; charset=ISO-8859-1", "\xEF\xBB\xBF" + utf8, utf8},
      {"UTF-16LE BOM", "",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       "ab"},
      {"bad UTF-8 becomes U+FFFD", "text/plain",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& [name, type, body, expected] : cases) EXPECT_EQ(decode_body_text(body, type), expected) << name;
}

}  // namespace
}  // namespace zqv::web
