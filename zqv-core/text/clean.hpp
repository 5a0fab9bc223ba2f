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

// A line of a person's or a peer's text where a title, a label or a
// notification shows it: the first line that shows anything, control
// characters as spaces, the direction embeddings, overrides and isolates
// dropped (an unpaired one turns the rest of the line around), every run of
// white space one space, at most `limit` characters as a reader counts them
// (grapheme clusters: a letter with its marks, an emoji of several code
// points) and "…" where anything of the text is left out. Only the start of
// the text is read, so a pasted megabyte costs what a line does.
inline constexpr std::size_t kLineChars = 80;
std::string text_line(std::string_view text, std::size_t limit = kLineChars);

// Every run of white space becomes one space; none is kept at the ends.
std::string collapsed_white_space(std::string_view text);

// "\r\n" and a lone "\r" each become "\n".
std::string unified_line_ends(std::string_view text);

// Text of many lines as a person means it: line ends unified as above, and
// every other control character but the tab dropped.
std::string clean_multiline_text(std::string_view text);

}  // namespace zqv::text
