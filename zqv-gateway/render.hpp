#pragma once
// The agent's Markdown turned into what chats can show: Telegram HTML (b, i,
// s, code, pre, a, blockquote; all text escaped) or plain text, cut into
// blocks and packed into messages whose length is counted the way Telegram
// counts it, in UTF-16 code units of the visible text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::gateway {

enum class RenderMode { Plain, Html };

struct RenderedBlock {
  std::string html;   // the block as sent in the run's mode
  std::string plain;  // its visible text, no markup, prefixes or escaping
  bool pre = false;   // from a code block or a table
  // UTF-16 units the "> " line prefixes add to a quoted block in plain mode.
  // Packing counts them in both modes, so an HTML answer and its plain
  // fallback break into the same messages.
  std::size_t prefix_units = 0;
};

// UTF-16 code units of the text: 2 for a character above U+FFFF, else 1.
std::size_t utf16_len(std::string_view text);

// The longest prefix, ending at a character boundary, of at most `limit` units.
std::string clip_utf16(std::string_view text, std::size_t limit);

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string html_escape(std::string_view text);
// "&", "<" and ">" as entities; quotes stay.
std::string slack_escape(std::string_view text);

std::vector<RenderedBlock> render_markdown_blocks(std::string_view markdown, RenderMode mode);
// The same through the Markdown parser, for any text (the above skips it for
// a line that can hold no Markdown).
std::vector<RenderedBlock> render_parsed_blocks(std::string_view markdown, RenderMode mode);
// True for one line of printable ASCII, neither starting nor ending with a
// space, in which no character can start Markdown syntax: such a line is a
// paragraph of its own text.
bool is_plain_line(std::string_view text);

// The blocks packed into messages of at most `limit` units each.
std::vector<std::string> pack_messages(const std::vector<RenderedBlock>& blocks, std::size_t limit, RenderMode mode);

std::vector<std::string> render_telegram_html(std::string_view markdown, std::size_t limit);
std::vector<std::string> render_telegram_plain(std::string_view markdown, std::size_t limit);

// The blocks' `html` joined by a blank line.
std::string join_blocks(const std::vector<RenderedBlock>& blocks);

// The plain blocks joined by a blank line, without a length limit.
std::string render_reply_text(std::string_view markdown);

}  // namespace zqv::gateway
