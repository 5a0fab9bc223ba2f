#pragma once
// How much page text goes into one fetch answer, and where that piece ends.
// Three limits at once (estimated tokens, UTF-8 bytes, characters) so that
// neither long ASCII text nor CJK text overruns the answer. Offsets and
// counts are in characters (Unicode scalar values).

#include <cstdint>
#include <string_view>

namespace zqv::web {

struct Budget {
  std::uint64_t tokens = 0;
  std::uint64_t bytes = 0;
  std::uint64_t chars = 0;
  // Less what `text` takes, each floored at zero.
  Budget minus(std::string_view text) const;
};

inline constexpr Budget kFetchBudget{3500, 20000, 12000};

struct TextWindow {
  std::string_view text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // the offset to ask for next
  std::uint64_t total = 0;
};

// ASCII characters count a quarter token each (rounded up), others one.
std::uint64_t estimate_tokens(std::string_view text);

// The piece from character `start` that fits the budget; unless it reaches the
// end it is cut at its last blank line, line feed or space in its final quarter.
TextWindow take_window(std::string_view text, std::uint64_t start, const Budget& budget);

}  // namespace zqv::web
