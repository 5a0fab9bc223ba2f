#pragma once
// A look at the top level of one event's JSON object that decodes nothing:
// its "type" and which keys it has. It lets the repair pass see that a text
// event needs nothing without parsing it, which matters because text events
// are most of a reply's events and bytes.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::shim {

struct EventOutline {
  std::string_view type;  // as written between its quotes
  bool has_item_id = false;
  bool has_item = false;
  bool has_sequence_number = false;
  bool has_output_index = false;
  bool has_content_index = false;
  bool scalars_only = true;  // no member holds an object or an array
  // Some object inside has the "type" "function_call", "custom_tool_call"
  // or "reasoning", or a key or type inside is written with escapes.
  bool holds_calls_or_reasoning = false;
};

// None when `json` is not one well-bracketed object with plain string keys,
// a "type" text free of escapes and no key given twice; such events are left
// to the full parser.
std::optional<EventOutline> outline_event(std::string_view json);

// A JSON object's members as (key, value text) pairs, in order, decoding
// nothing; none when `json` is not one well-bracketed object with plain
// string keys given once. Lets a reader parse only the members it needs.
using MemberTexts = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<MemberTexts> object_members(std::string_view json);

// The value text of `key` among `members`, or none.
std::optional<std::string_view> member_text(const MemberTexts& members, std::string_view key);

}  // namespace zqv::shim
