#pragma once
// What a text holds, and the bounds that outside input of that kind is held
// to: a text the page sends may be no longer than its kind allows, only
// free text may hold a NUL (a path, an id or a name can't), and an id holds
// no control character (the app makes none with one). The boundary's
// tables declare the kind of each text parameter, a record the kind of its
// text members (`json::holds`, record.hpp); files are read as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::json {

enum class TextKind : std::uint8_t {
  unset,  // not declared
  id,     // a name the app made: a conversation's, a model's, an account's
  name,   // a name a person gives or picks: a model's, a skill's, a language
  path,   // a file or folder
  line,   // one line of text: an address, a key, a token, a subject, a pattern
  text,   // free text: a prompt, instructions, a description
  body,   // a long text: a message's body, a file's bytes, the agent's line
};

struct TextBound {
  std::size_t max_bytes = 0;
  bool nul = false;           // may hold a NUL
  bool control_chars = true;  // may hold another C0 or C1 control character
};

// The longest path the kernel takes, and the longest name in it.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxPathNameBytes = 255;

// What every map's keys hold (a variable's, a header's, a conversation's
// name: never empty), and the most members a map the page sends may have.
inline constexpr TextKind kMapKeyKind = TextKind::name;
inline constexpr std::size_t kMaxMapMembers = 1024;

// The kind's JSON name ("id", "path", ...); "" for unset.
std::string_view text_kind_name(TextKind kind);

// The kind's bound; unset is bounded by nothing.
TextBound text_bound(TextKind kind);

// Why `text` can't be of that kind ("is longer than 1024 bytes", "holds a
// NUL", "holds a control character", "has a name longer than 255 bytes"),
// or none when it can. Reads
// no further than the bound, so a huge text costs no more than a short one.
std::optional<std::string> text_fault(TextKind kind, std::string_view text);

}  // namespace zqv::json
