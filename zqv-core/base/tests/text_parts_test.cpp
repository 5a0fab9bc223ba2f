#include "zqv-core/base/text_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqv {
namespace {

std::vector<std::string> parts_of(const TextParts& text) {
  std::vector<std::string> parts;
  text.each([&](std::string_view part) { parts.emplace_back(part); });
  return parts;
}

TEST(TextParts, LentViewsStandWhereTheyWereGiven) {
  const std::string kept = "LONG";
  TextParts text;
  text.own() += "{\"a\":\"";
  text.lend(kept);
  text.own() += "\",\"b\":\"\"}";
  // Placed afterwards, between the quotes of "b", and at the very end.
  text.lend_at(text.own().size(), "!");
  text.lend_at(text.own().size() - 2, kept);
  text.lend("");  // nothing to lend: no part
  EXPECT_EQ(text.flat(), "{\"a\":\"LONG\",\"b\":\"LONG\"}!");
  EXPECT_EQ(parts_of(text), (std::vector<std::string>{"{\"a\":\"", "LONG", "\",\"b\":\"", "LONG", "\"}", "!"}));
  EXPECT_EQ(text.size(), text.flat().size());
  EXPECT_EQ(text.lent_size(), 9u);

  // Joined, and cut anywhere, the parts read as the flat text does; lent
  // bytes stay views of what was lent.
  TextParts joined(std::string("<"));
  joined.append(text);
  joined.own() += ">";
  const std::string flat = joined.flat();
  EXPECT_EQ(flat, "<" + text.flat() + ">");
  for (std::size_t at = 0; at <= flat.size(); ++at) {
    for (std::size_t size = 0; at + size <= flat.size(); ++size) {
      TextParts range;
      joined.append_range_to(range, at, size);
      ASSERT_EQ(range.flat(), flat.substr(at, size)) << at << " " << size;
      std::size_t lent = 0;
      range.each([&](std::string_view part) {
        if (part.data() >= kept.data() && part.data() < kept.data() + kept.size()) lent += part.size();
      });
      EXPECT_LE(lent, range.lent_size());
    }
  }
  EXPECT_EQ(std::move(joined).take_flat(), flat);
  TextParts plain(std::string("as is"));
  EXPECT_FALSE(plain.lends());
  EXPECT_EQ(std::move(plain).take_flat(), "as is");
}

}  // namespace
}  // namespace zqv
