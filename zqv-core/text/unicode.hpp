#pragma once
// Character classes, trimming and case mapping for UTF-8 text.

#include <string>
#include <string_view>

namespace zqv::text {

// The Unicode White_Space property (tab, line breaks, space, no-break
// spaces, the typographic spaces, ideographic space...).
bool is_white_space(char32_t c);

// C0 and C1 controls: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);
// Whether the text holds one.
bool has_control(std::string_view text);

// The Bidi_Control property: the marks, embeddings, overrides and isolates
// that reorder text (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
bool is_bidi_control(char32_t c);

// U+200B, U+200C, U+200D, U+2060 and U+FEFF.
bool is_zero_width(char32_t c);

// Characters that show nothing yet can hide or disguise text: the zero-width
// and direction characters, soft hyphen, fillers, variation selectors, tag
// characters and the like.
bool is_invisible(char32_t c);

// Letters of any script (general category L) and decimal digits (Nd).
bool is_letter_or_digit(char32_t c);

// Without Unicode white space at the ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Empty or nothing but Unicode white space.
bool is_blank(std::string_view text);

// Full default case folding, for caseless comparison ("Straße" and
// "STRASSE" fold alike). Ill-formed input is decoded lossily first.
std::string fold_case(std::string_view text);

// Lowercase by the root locale's rules.
std::string to_lower(std::string_view text);

}  // namespace zqv::text
