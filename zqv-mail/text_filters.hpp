#pragma once
// Character filters for mail text written by strangers, and small checks on
// addresses and message ids.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::mail {

// The invisible format characters the cleaners drop or blank out.
bool is_invisible_char(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control_char(char32_t c);

std::string safe_one_line_chars(std::string_view text);
std::string safe_body_chars(std::string_view text);
std::string scrub_invisible_chars(std::string_view text);
std::string controls_to_spaces(std::string_view text);
// Drops control characters (tab and line feed too); stops after `limit` kept characters.
std::string strip_control_chars(std::string_view text, std::size_t limit);
std::string strip_fingerprint_separators(std::string_view text);

// Line ends to LF; controls (but tab and LF) and invisible characters
// dropped; never more than one blank line. Not trimmed.
std::string clean_body_text(std::string_view text);

bool is_email_address(std::string_view text);

// A bare message id that may go between angle brackets in a header or a
// search: not empty, printable ASCII without space, double quote, angle
// brackets or backslash, so it can't end the line or open another.
bool usable_message_id(std::string_view id);

// A message id without its angle brackets; absent when empty, over 255
// bytes, or holding "<", ">", a space or anything outside printable ASCII.
std::optional<std::string> strip_angle_brackets(std::string_view text);

// `items` without those equal, apart from ASCII case, to one of `listed`.
std::vector<std::string> retain_unlisted_ci(std::vector<std::string> items, const std::vector<std::string>& listed);

}  // namespace zqv::mail
