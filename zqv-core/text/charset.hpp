#pragma once
// Legacy character sets: text in a named encoding turned into UTF-8, and the
// encoding of unlabelled bytes guessed. Encodings are named by their WHATWG
// labels ("windows-1252", "Shift_JIS", "UTF-16LE").

#include <string>
#include <string_view>

namespace zqv::text {

// The bytes in the named encoding as UTF-8; malformed or unmapped sequences
// become U+FFFD. An encoding this build doesn't know decodes as windows-1252.
std::string decode_charset(std::string_view bytes, std::string_view encoding);

// A guess at the legacy encoding of bytes that aren't UTF-8, from all of them
// at once. No answer, or one of ASCII or UTF-8, gives "windows-1252".
std::string guess_charset(std::string_view bytes);

struct DecodedText {
  std::string text;
  std::string encoding;   // WHATWG label
  bool detected = false;  // guessed, rather than known from a byte order mark or valid UTF-8
};

// A text file's bytes as UTF-8: a byte order mark (UTF-8, UTF-16LE,
// UTF-16BE) decides and is dropped; else valid UTF-8 is taken as it is; else
// the encoding is guessed. Never fails.
DecodedText decode_text_bytes(std::string_view bytes);

}  // namespace zqv::text
