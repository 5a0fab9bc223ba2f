/*
 * Keeps a text as one owned string and a list of lent views, each with the offset in the owned
 * string where it stands. Reading walks the list once from the front, so the list has to stay
 * ordered by offset.
 */
#include "zqv-core/base/text_parts.hpp"

#include <algorithm>

namespace zqv {

void TextParts::lend_at(std::size_t at, std::string_view bytes) {
  if (bytes.empty()) return;
  // After every view lent at the same place or before it.
  auto after = std::upper_bound(lent_.begin(), lent_.end(), at,
                                [](std::size_t place, const Lent& lent) { return place < lent.at; });
  lent_.insert(after, {at, bytes});
  lent_size_ += bytes.size();
}

void TextParts::append(const TextParts& other) {
  // Taken before own_ grows: the offsets in `other` count from its own start and shift by the
  // length already held here.
  const std::size_t base = own_.size();
  own_ += other.own_;
  for (const Lent& lent : other.lent_) lent_.push_back({base + lent.at, lent.bytes});
  lent_size_ += other.lent_size_;
}

void TextParts::append_range_to(TextParts& out, std::size_t at, std::size_t size) const {
  std::size_t part_start = 0;
  const std::size_t end = at + size;
  each_part([&](std::string_view part, bool lent) {
    const std::size_t part_end = part_start + part.size();
    // Offsets here count through the whole text. With parts of 5 and 4 bytes, `at` 3 and `size` 4
    // take the last 2 bytes of the first part and the first 2 of the second.
    if (part_end > at && part_start < end) {
      const std::size_t from = at > part_start ? at - part_start : 0;
      const std::size_t to = (end < part_end ? end : part_end) - part_start;
      const std::string_view piece = part.substr(from, to - from);
      if (lent) {
        out.lend(piece);
      } else {
        out.own_ += piece;
      }
    }
    part_start = part_end;
  });
}

std::string TextParts::flat() const {
  if (lent_.empty()) return own_;
  std::string out;
  out.reserve(size());
  each([&](std::string_view part) { out += part; });
  return out;
}

std::string TextParts::take_flat() && {
  if (lent_.empty()) return std::move(own_);
  std::string out = flat();
  *this = TextParts();
  return out;
}

}  // namespace zqv
