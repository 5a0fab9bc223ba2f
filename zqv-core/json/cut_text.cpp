#include "zqv-core/json/cut_text.hpp"

#include <cstdint>

#include "zqv-core/json/format.hpp"

namespace zqv::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The surrogate the three bytes at the front of `s` keep (0 for none).
std::uint32_t kept_surrogate(std::string_view s) {
  if (s.size() < 3) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !is_continuation(s[2])) return 0;
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(s[2]) & 0x3Fu);
}

bool is_leading(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void append_code_point(std::string& out, std::uint32_t cp) {
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string_view CutText::add(std::string_view piece) {
  if (piece.empty()) return piece;
  // The piece's cut at its start: a trailing surrogate, or the bytes that
  // end a sequence.
  std::size_t front = 0;
  const std::uint32_t first_unit = kept_surrogate(piece);
  const bool trailing_half = first_unit >= 0xDC00;
  if (trailing_half) {
    front = 3;
  } else {
    while (front < piece.size() && front < 3 && is_continuation(piece[front])) ++front;
  }
  // Its cut at its end, after that: a leading surrogate, or the front of a
  // sequence.
  std::size_t back = 0;
  if (piece.size() - front >= 3 && is_leading(kept_surrogate(piece.substr(piece.size() - 3)))) {
    back = 3;
  } else {
    for (std::size_t n = 1; n <= 3 && n <= piece.size() - front; ++n) {
      if (format::utf8_cut_short(bytes(piece) + piece.size() - n, bytes(piece) + piece.size())) {
        back = n;
        break;
      }
    }
  }
  if (held_.empty() && front == 0 && back == 0) return piece;

  out_.clear();
  std::size_t begin = 0;
  if (!held_.empty()) {
    const std::uint32_t held_unit = kept_surrogate(held_);
    if (held_unit != 0) {
      if (trailing_half) {
        append_code_point(out_, 0x10000 + ((held_unit - 0xD800) << 10) + (first_unit - 0xDC00));
        begin = front;
      } else {
        out_ += kReplacement;
      }
    } else {
      format::Utf8Lead lead;
      format::utf8_lead(static_cast<unsigned char>(held_[0]), lead);
      const std::size_t wanted = lead.extra + 1 - held_.size();
      std::string joined = held_;
      joined.append(piece.substr(0, std::min(wanted, trailing_half ? 0 : front)));
      const auto* at = bytes(joined);
      if (format::utf8_sequence(at, at + joined.size()) == joined.size()) {
        out_ += joined;
        begin = joined.size() - held_.size();
      } else if (!trailing_half && front == piece.size() && format::utf8_cut_short(at, at + joined.size())) {
        // Still short of its end: the whole piece was more of the character.
        held_ = std::move(joined);
        return {};
      } else {
        out_ += kReplacement;
      }
    }
    held_.clear();
  }
  // What is left of the start's cut has no other half.
  if (begin < front) {
    if (trailing_half) {
      out_ += kReplacement;
    } else {
      for (std::size_t i = begin; i < front; ++i) out_ += kReplacement;
    }
    begin = front;
  }
  out_ += piece.substr(begin, piece.size() - back - begin);
  held_.assign(piece.substr(piece.size() - back));
  return out_;
}

std::string_view CutText::end() {
  if (held_.empty()) return {};
  held_.clear();
  return kReplacement;
}

}  // namespace zqv::json
