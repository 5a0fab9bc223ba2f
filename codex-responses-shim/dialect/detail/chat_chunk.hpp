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
#include <variant>

namespace zqv::shim {

// A text of the chunk: a view of the chunk's own bytes when they hold no
// escapes (a long text isn't copied), else the text its escapes stand for.
class ChunkText {
 public:
  explicit ChunkText(std::string_view plain) : text_(plain) {}
  explicit ChunkText(std::string unescaped) : text_(std::move(unescaped)) {}
  std::string_view view() const {
    return std::visit([](const auto& text) { return std::string_view(text); }, text_);
  }
  // Written in a JSON string as it stands: the chunk held it without escapes
  // (and a reader takes no control character in a string).
  bool needs_no_escapes() const { return std::holds_alternative<std::string_view>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

struct ChatDelta {
  // The delta's "reasoning_content" text (or, without that member, its
  // "reasoning" text) and "content" text, and the choice's "finish_reason"
  // text; none when absent or not text. Views may point into the chunk.
  // The two streamed texts may begin or end with half of an escaped pair,
  // as json::parse_piece keeps it.
  std::optional<ChunkText> reasoning;
  std::optional<ChunkText> content;
  std::optional<ChunkText> finish_reason;
};

// `data`, valid UTF-8 (one with a character cut at the byte level is left to
// the full reading), read as such a chunk.
// None when it is anything else: no "choices" of one object with a "delta"
// object; an "error" member other than null; a key given twice or written
// with escapes; a member it passes over holding an object, an array (so
// "usage", "message" and "tool_calls" that the full reading acts on), a
// number other than a short whole one, or text with escapes; or text that
// isn't JSON.
std::optional<ChatDelta> skim_chat_delta(std::string_view data);

}  // namespace zqv::shim
