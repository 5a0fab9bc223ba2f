#pragma once
// Making outside text safe and tidy to show on one line, or to keep as lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace zqv::text {

// Drops the invisible direction and zero-width characters (U+061C,
// U+200B..U+200F, U+202A..U+202E, U+2060..U+2064, U+2066..U+2069, U+FEFF)
// and turns each control character into a space; everything else stays.
std::string clean_display_text(std::string_view text);

// Control characters become spaces, every run of white space becomes one
// space, the ends are trimmed, and the first `limit` characters are kept
// (nothing marks the cut).
std::string one_line_clipped(std::string_view text, std::size_t limit);

// Every run of white space becomes one space; none is kept at the ends.
std::string collapsed_white_space(std::string_view text);

// "\r\n" and a lone "\r" each become "\n".
std::string unified_line_ends(std::string_view text);

// Text of many lines as a person means it: line ends unified as above, and
// every other control character but the tab dropped.
std::string clean_multiline_text(std::string_view text);

}  // namespace zqv::text
