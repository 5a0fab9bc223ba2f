#pragma once
// The common streamed chat chunk read without building its tree: one choice
// whose delta holds text (content, reasoning) and perhaps a finish reason.
// Most of a reply's chunks are of this kind, and a tree of maps for each
// cost most of the translation's time. What the skim accepts is JSON the
// full parser reads the same way; anything it can't vouch for in one pass
// is left to that parser.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::shim {

struct ChatDelta {
  // The delta's "reasoning_content" text (or, without that member, its
  // "reasoning" text) and "content" text, and the choice's "finish_reason"
  // text; none when absent or not text.
  std::optional<std::string> reasoning;
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
};

// `data`, valid UTF-8 as the event reader hands it on, read as such a chunk.
// None when it is anything else: no "choices" of one object with a "delta"
// object; an "error" member other than null; a key given twice or written
// with escapes; a member it passes over holding an object, an array (so
// "usage", "message" and "tool_calls" that the full reading acts on), a
// number other than a short whole one, or text with escapes; or text that
// isn't JSON.
std::optional<ChatDelta> skim_chat_delta(std::string_view data);

}  // namespace zqv::shim
