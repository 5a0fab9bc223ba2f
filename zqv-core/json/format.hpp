#pragma once
// Byte-exact formatting shared by the text writers and the reader's messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace zqv::json::format {

// Appends `s` as a JSON string: quotes, the two-character escapes for
// " \ \b \t \n \f \r, \u00XX for the other bytes below 0x20, everything else
// (solidus, 0x7F, non-ASCII) as it stands.
void append_quoted(std::string& out, std::string_view s);

void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);

// A finite double in its shortest round-trip digits: plain form for decimal
// exponents -5..15 ("100.0", "0.001"), else "1.5e-7" / "1e+16". With
// `exponent_plus` false the positive exponent has no sign ("1e16"), the form
// used when a message quotes a float. NaN and infinities become "null".
void append_f64(std::string& out, double x, bool exponent_plus = true);

bool valid_utf8(std::string_view s);

}  // namespace zqv::json::format
