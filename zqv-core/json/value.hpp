#pragma once
// The generic JSON value and its text forms.
//
// `Value` is nlohmann::json: objects are std::map, so keys come out in
// ascending byte order. Text always goes through our own parser and writers
// (never nlohmann's parse() or dump()) so that accepted input, error texts and
// the exact bytes written stay under our control.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zqv-core/base/result.hpp"

namespace zqv::json {

using Value = nlohmann::json;

// Parses exactly one JSON value. Objects keep the last of repeated members.
// Errors read like "expected `,` or `]` at line 3 column 7".
Result<Value> parse(std::string_view text);

// Whether a parse failed on a text that isn't Unicode (an escaped UTF-16
// surrogate without its other half, bytes that aren't UTF-8) rather than on
// the JSON around it.
bool is_unicode_fault(const Error& parse_error);

// Compact text: no whitespace at all, no trailing line feed.
std::string to_compact(const Value& value);
// Two-space indented text, no trailing line feed.
std::string to_indented(const Value& value);

}  // namespace zqv::json
