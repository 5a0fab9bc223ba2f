/*
 * Turns Markdown into blocks of HTML or plain text and packs the blocks into messages up to a
 * length limit. The parsed document is walked as a stream of events: the renderer writes visible
 * text into two parallel buffers, one in the run's mode and one free of markup, and closes a block
 * at structural boundaries. Packing then measures the markup-free text but sends the other, so
 * tags and entities cost nothing against the limit. A block too large for one message is cut from
 * its plain text and loses its inline markup. A single line of plain words skips the parser.
 */
#include "zqv-gateway/render.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <array>
#include <memory>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-gateway/parse_arena.hpp"

namespace zqv::gateway {
namespace {

// Code points above U+FFFF take a surrogate pair in UTF-16, so U+1F600 counts 2 and U+2022 counts
// 1.
std::size_t char_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The entity of each byte that has one: "&", "<" and ">", and with
// `quote` the double quote.
struct Entities {
  // Indexed by byte value; a null entry means the byte is copied as it is. No byte of a multi-byte
  // UTF-8 character has an entry, so such characters pass through whole.
  std::array<const char*, 256> of{};

  explicit constexpr Entities(bool quote) {
    of['&'] = "&amp;";
    of['<'] = "&lt;";
    of['>'] = "&gt;";
    if (quote) of['"'] = "&quot;";
  }
};
// The double quote matters only for HTML, where link destinations are written inside a quoted
// href.
constexpr Entities slack_entities(false);
constexpr Entities html_entities(true);

// Appends the text with entities in place of its characters; the runs
// between them are copied whole.
void append_replaced(std::string& out, std::string_view text, const Entities& entities) {
  // Start of the text not yet copied. For "a<b" the "<" at index 1 copies "a", adds "&lt;" and
  // moves `run` to 2; the append after the loop then copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would become negative indexes where char is signed.
    const char* entity = entities.of[static_cast<unsigned char>(text[i])];
    if (!entity) continue;
    out.append(text, run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(text, run);
}

std::string replace_chars(std::string_view text, const Entities& entities) {
  std::string out;
  // An eighth of extra room for entities; text that needs more just makes the string grow.
  out.reserve(text.size() + text.size() / 8);
  append_replaced(out, text, entities);
  return out;
}

std::string_view without_trailing_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// One open list. `next` is the number its next item gets and is used only when the list is
// ordered.
struct ListEntry {
  bool ordered = false;
  std::uint64_t next = 0;
};

// The state of one rendering run over the parser's events.
class BlockRenderer {
 public:
  explicit BlockRenderer(RenderMode mode) : html_mode_(mode == RenderMode::Html) {}

  void enter(cmark_node* node);
  void leave(cmark_node* node);
  void leaf(cmark_node* node);

  // Call once, after the last event: it closes the text still open and moves the blocks out of the
  // renderer.
  std::vector<RenderedBlock> finish() {
    finish_block();
    return std::move(blocks_);
  }

 private:
  // Visible text goes to both buffers and is escaped only for HTML. Text taken from the document
  // has to come through here, since `tag` writes its argument unescaped.
  void push_text(std::string_view text) {
    plain_ += text;
    if (html_mode_) {
      append_replaced(html_, text, html_entities);
    } else {
      html_ += text;
    }
  }
  // Markup reaches `html_` alone and is dropped in plain mode, so `plain_` stays exactly the text
  // that packing measures.
  void tag(std::string_view markup) {
    if (html_mode_) html_ += markup;
  }
  // Emphasis, links and inline code show no markup inside a table.
  void inline_tag(std::string_view markup) {
    if (!in_table_) tag(markup);
  }
  void finish_block();
  void list_item_marker();
  void code_block(cmark_node* node);
  void start_link(cmark_node* node);
  // Each cell leaves " | " behind it, so a row of "a" and "b" reads "a | b | " and loses its last
  // 3 characters here. The separator has nothing to escape, so both buffers end in the same 3
  // bytes and can be cut alike.
  void end_table_line() {
    if (plain_.ends_with(" | ")) {
      plain_.resize(plain_.size() - 3);
      html_.resize(html_.size() - 3);
    }
    push_text("\n");
  }

  bool html_mode_;
  std::vector<RenderedBlock> blocks_;
  // The block being built: `html_` in the run's mode, `plain_` without markup. Both are filled in
  // step and emptied together by finish_block.
  std::string html_;
  std::string plain_;
  // Open lists, outermost first; their number sets how far an item is indented.
  std::vector<ListEntry> lists_;
  // One entry for each open link, telling whether its "</a>" is owed. Links that got no opening
  // tag push false, so that leaving a link still pops its own entry.
  std::vector<bool> links_;
  std::size_t quote_depth_ = 0;
  // Marks the block being built as preformatted. finish_block resets it, so it must be set after
  // the call that closes the previous block.
  bool pre_ = false;
  bool in_table_ = false;
};

// Closes the block being built and empties the buffers, whether or not a block comes out. Callers
// use it freely before and after a structure, since a block without visible text is dropped: an
// empty heading leaves only "<b></b>" and disappears here.
void BlockRenderer::finish_block() {
  // Copied out at their size: the buffers keep their room for the next block.
  std::string html(without_trailing_line_feeds(html_));
  std::string plain(without_trailing_line_feeds(plain_));
  html_.clear();
  plain_.clear();
  const bool pre = pre_;
  // Reset ahead of the early return, so that a dropped block does not hand its flag to the next
  // one.
  pre_ = false;
  if (text::trim(plain).empty()) return;

  RenderedBlock block;
  block.pre = pre;
  // Nested quotes are counted but not shown as nested: at depth 2 the text still gets one pair of
  // blockquote tags, or one "> " on each line.
  if (quote_depth_ == 0) {
    block.html = std::move(html);
  } else if (html_mode_) {
    block.html = "<blockquote>" + html + "</blockquote>";
  }
  // Plain mode quotes every line; packing counts those prefixes in both modes.
  std::string quoted;
  std::size_t lines = 0;
  // In plain mode `html` holds unescaped text and is replaced by the quoted version; in HTML mode
  // the loop matters only for its line count.
  if (quote_depth_ > 0) {
    std::string_view rest = html_mode_ ? std::string_view(plain) : std::string_view(html);
    while (true) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (lines > 0) quoted += '\n';
      quoted += "> ";
      quoted += line;
      ++lines;
      // The last line has no line feed after it, so it is counted before the loop ends: "a\nb"
      // gives "> a\n> b" and 2 lines.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (!html_mode_) block.html = std::move(quoted);
  }
  // Two units for each "> ", so 3 quoted lines add 6; outside a quote `lines` is still 0.
  block.prefix_units = 2 * lines;
  block.plain = std::move(plain);
  blocks_.push_back(std::move(block));
}

// Indents by two spaces for each list around the innermost one and numbers from that list's own
// counter. An ordered list starting at 3 gives "3. ", then "4. ", and a list nested in between
// does not disturb the count.
void BlockRenderer::list_item_marker() {
  const std::size_t depth = lists_.size();
  std::string marker;
  for (std::size_t i = 1; i < depth; ++i) marker += "  ";
  if (depth > 0 && lists_.back().ordered) {
    marker += std::to_string(lists_.back().next++) + ". ";
  } else {
    marker += "\u2022 ";
  }
  push_text(marker);
}

// A code block arrives as a single leaf event carrying its whole text, so its block is both opened
// and closed here.
void BlockRenderer::code_block(cmark_node* node) {
  finish_block();
  pre_ = true;
  std::string language;
  int length = 0, offset = 0;
  char fence = 0;
  if (cmark_node_get_fenced(node, &length, &offset, &fence)) {
    std::string_view info = cmark_node_get_fence_info(node) ? cmark_node_get_fence_info(node) : "";
    info = text::trim_start(info);
    // Only the first word of the info string names the language: "c++ title=x" gives "c++".
    info = info.substr(0, info.find_first_of(" \t\r\n"));
    for (char c : info) {
      // With just these characters kept, the name can go into the class attribute without
      // escaping. A name left with none of them is treated as no language.
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
                        c == '+' || c == '-';
      if (keep) language.push_back(c);
    }
  }
  tag(language.empty() ? std::string("<pre>") : "<pre><code class=\"language-" + language + "\">");
  const char* literal = cmark_node_get_literal(node);
  push_text(literal ? literal : "");
  // finish_block emptied `html_` above, so it starts with this block's own opening tag, and that
  // tells which tags to close. Code that itself begins with "<code" cannot confuse the test, as it
  // is escaped in HTML mode.
  tag(html_.starts_with("<pre><code") ? "</code></pre>" : "</pre>");
  finish_block();
}

void BlockRenderer::start_link(cmark_node* node) {
  const char* url = cmark_node_get_url(node);
  std::string_view destination = url ? url : "";
  const bool accepted = destination.starts_with("https://") || destination.starts_with("http://") ||
                        destination.starts_with("mailto:") || destination.starts_with("tg://");
  if (!accepted) {
    links_.push_back(false);
    return;
  }
  // A table withholds the opening tag, so no closing tag is owed there.
  links_.push_back(!in_table_);
  inline_tag("<a href=\"" + html_escape(destination) + "\">");
}

void BlockRenderer::enter(cmark_node* node) {
  const std::string_view type = cmark_node_get_type_string(node);
  // Extension node types are not compile-time constants and cannot be case labels, so tables and
  // strikethrough are told apart by name after the switch.
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING:
      finish_block();
      tag("<b>");
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      // Closed before the depth goes up, so text ahead of the quote is not quoted with it.
      finish_block();
      ++quote_depth_;
      return;
    case CMARK_NODE_LIST: {
      finish_block();
      const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      lists_.push_back({ordered, ordered ? static_cast<std::uint64_t>(cmark_node_get_list_start(node)) : 0});
      return;
    }
    case CMARK_NODE_ITEM:
      // Each item starts a block of its own, and the marker goes in before the child events add
      // the item's text.
      finish_block();
      list_item_marker();
      // A task list item comes as an ordinary ITEM node; only its type name differs. The box
      // follows the bullet or number.
      if (type == "tasklist") push_text(cmark_gfm_extensions_get_tasklist_item_checked(node) ? "\u2611 " : "\u2610 ");
      return;
    case CMARK_NODE_EMPH: inline_tag("<i>"); return;
    case CMARK_NODE_STRONG: inline_tag("<b>"); return;
    case CMARK_NODE_LINK: start_link(node); return;
    // The description arrives as child text events before `leave` adds the bracket, so an image
    // described as "cat" shows as "[image: cat]".
    case CMARK_NODE_IMAGE: push_text("[image: "); return;
    default: break;
  }
  if (type == "table") {
    finish_block();
    pre_ = true;
    tag("<pre>");
    in_table_ = true;
  } else if (type == "strikethrough") {
    inline_tag("<s>");
  }
}

void BlockRenderer::leave(cmark_node* node) {
  const std::string_view type = cmark_node_get_type_string(node);
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      // Within a list a paragraph ends with a line feed only, which keeps an item's consecutive
      // paragraphs in one block with the marker. The feed left at the end is trimmed when the
      // block closes.
      if (!lists_.empty()) {
        push_text("\n");
      } else {
        finish_block();
      }
      return;
    case CMARK_NODE_HEADING:
      tag("</b>");
      finish_block();
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      // Closed while the depth still includes this quote; lowering it first would leave the
      // quote's last text unquoted.
      finish_block();
      if (quote_depth_ > 0) --quote_depth_;
      return;
    case CMARK_NODE_LIST:
      finish_block();
      if (!lists_.empty()) lists_.pop_back();
      return;
    case CMARK_NODE_ITEM: finish_block(); return;
    case CMARK_NODE_EMPH: inline_tag("</i>"); return;
    case CMARK_NODE_STRONG: inline_tag("</b>"); return;
    case CMARK_NODE_LINK: {
      const bool owed = !links_.empty() && links_.back();
      if (!links_.empty()) links_.pop_back();
      if (owed) tag("</a>");
      return;
    }
    case CMARK_NODE_IMAGE: push_text("]"); return;
    default: break;
  }
  if (type == "table") {
    in_table_ = false;
    tag("</pre>");
    finish_block();
  } else if (type == "table_header" || type == "table_row") {
    end_table_line();
  } else if (type == "table_cell") {
    push_text(" | ");
  } else if (type == "strikethrough") {
    inline_tag("</s>");
  }
}

void BlockRenderer::leaf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  const std::string_view text = literal ? literal : "";
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
    // Raw HTML is shown, not applied: in HTML mode "<u>" goes out as "&lt;u&gt;".
    case CMARK_NODE_HTML_BLOCK: push_text(text); return;
    case CMARK_NODE_CODE:
      inline_tag("<code>");
      push_text(text);
      inline_tag("</code>");
      return;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK: push_text("\n"); return;
    case CMARK_NODE_THEMATIC_BREAK:
      // Closing on both sides keeps the rule apart from the text around it, as a block of its own.
      finish_block();
      push_text("\u2014\u2014\u2014");
      finish_block();
      return;
    case CMARK_NODE_CODE_BLOCK: code_block(node); return;
    default: return;
  }
}

// These deleters let unique_ptr own the cmark handles, so they are freed on every way out,
// exceptions included.
struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// The document's tree, in memory of the arena.
std::unique_ptr<cmark_node, NodeDeleter> parse_markdown(std::string_view markdown, const ParseArena& arena) {
  // Registered and looked up by name once: the lookup walks cmark's list of
  // every extension by name on each parse otherwise.
  static const std::array<cmark_syntax_extension*, 3> extensions = [] {
    // Registration has to come before the lookup, which gives null for an unknown name; a null
    // extension is skipped when attaching.
    cmark_gfm_core_extensions_ensure_registered();
    return std::array<cmark_syntax_extension*, 3>{cmark_find_syntax_extension("table"),
                                                  cmark_find_syntax_extension("strikethrough"),
                                                  cmark_find_syntax_extension("tasklist")};
  }();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena.allocator()));
  for (cmark_syntax_extension* extension : extensions) {
    if (extension) cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // The finished tree belongs to the caller and outlives the parser, which is freed on return.
  return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

// cmark's iterator gives these types an ENTER event and no EXIT, so each reaches `leaf` once. A
// type added here also needs a case in BlockRenderer::leaf, whose default drops the node.
bool is_leaf(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK: return true;
    default: return false;
  }
}

// The pieces of an oversized block's text: whole lines where they fit, else
// characters, none above the limit.
std::vector<std::string> cut_pieces(std::string_view text, std::size_t limit) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t units = 0;
  auto complete = [&] {
    pieces.push_back(std::move(piece));
    // A moved-from string has no guaranteed content, so it is cleared before it is filled again.
    piece.clear();
    units = 0;
  };
  while (!text.empty()) {
    const auto end = text.find('\n');
    // The line keeps its line feed, which therefore counts against the limit.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const std::size_t line_units = utf16_len(line);
    // With a limit of 10, lines of 6 and 5 units do not share a piece: 6 + 5 = 11, so the first is
    // completed before the second is added.
    if (!piece.empty() && units + line_units > limit) complete();
    if (line_units <= limit) {
      piece += line;
      units += line_units;
      continue;
    }
    // A line longer than the limit starts in an empty piece and is cut by character: "abcdefghij"
    // with limit 4 gives "abcd", "efgh" and "ij". The last part stays open, so following lines can
    // still join it.
    for (std::size_t pos = 0; pos < line.size();) {
      const auto c = text::decode_at(line, pos);
      if (units + char_units(c.code_point) > limit) complete();
      piece += line.substr(pos, c.length);
      units += char_units(c.code_point);
      pos += c.length;
    }
  }
  if (!text::trim(piece).empty()) pieces.push_back(std::move(piece));
  std::vector<std::string> kept;
  // The break between pieces already separates the lines, so line feeds at a piece's end go, and a
  // piece made of nothing else is dropped.
  for (auto& p : pieces) {
    p.resize(without_trailing_line_feeds(p).size());
    if (!p.empty()) kept.push_back(std::move(p));
  }
  return kept;
}

}  // namespace

std::size_t utf16_len(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII, most of any text, needs no decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++units;
      ++pos;
      continue;
    }
    const auto c = text::decode_at(text, pos);
    units += char_units(c.code_point);
    pos += c.length;
  }
  return units;
}

// Stops before the character that would pass the limit, so a surrogate pair is not split: "a"
// followed by U+1F600 is 3 units, and a limit of 2 gives just "a".
std::string clip_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = text::decode_at(text, pos);
    if (units + char_units(c.code_point) > limit) break;
    units += char_units(c.code_point);
    pos += c.length;
  }
  return std::string(text.substr(0, pos));
}

std::string html_escape(std::string_view text) { return replace_chars(text, html_entities); }
std::string slack_escape(std::string_view text) { return replace_chars(text, slack_entities); }

// Leans toward false: a needless no only costs a parse, while a wrong yes would show Markdown
// syntax unrendered.
bool is_plain_line(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  // Block markers count only at the start: a heading, a quote, a list item
  // ("-", "+", "1." or "1)"), a rule or an underline.
  const char first = text.front();
  // Judged by the first character alone, so "3 apples" goes to the parser although it is no list
  // item.
  if ((first >= '0' && first <= '9') || std::string_view("#>-+=").find(first) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Line feeds and tabs fail here, and so does non-ASCII text: its bytes are below ' ' where
    // char is signed and above '~' where it is not.
    if (c < ' ' || c > '~') return false;
    // Escapes, code, emphasis, links, raw HTML, strikethrough and tables.
    if (std::string_view("\\`*_[]<>~|").find(c) != std::string_view::npos) return false;
    // An entity or a character reference ("&amp;", "&#38;") starts with a
    // letter or "#" after the ampersand.
    if (c == '&' && i + 1 < text.size() && text[i + 1] != ' ') return false;
  }
  return true;
}

std::vector<RenderedBlock> render_markdown_blocks(std::string_view markdown, RenderMode mode) {
  // Most chat answers are one line of plain words: parsing them gives back
  // the same text as one paragraph.
  if (is_plain_line(markdown)) {
    // `pre` and `prefix_units` keep their defaults, as for a parsed paragraph outside a quote.
    RenderedBlock block;
    block.html = mode == RenderMode::Html ? html_escape(markdown) : std::string(markdown);
    block.plain = std::string(markdown);
    std::vector<RenderedBlock> blocks;
    blocks.push_back(std::move(block));
    return blocks;
  }
  return render_parsed_blocks(markdown, mode);
}

std::vector<RenderedBlock> render_parsed_blocks(std::string_view markdown, RenderMode mode) {
  // Blank input gives no blocks, and so no messages after packing.
  if (text::trim(markdown).empty()) return {};
  const ParseArena arena;  // outlives the tree and the walk over it
  auto document = parse_markdown(markdown, arena);
  BlockRenderer renderer(mode);
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (is_leaf(node)) {
      renderer.leaf(node);
    } else if (event == CMARK_EVENT_ENTER) {
      // The document node and the start of a paragraph come through here too, but match no case
      // and add nothing.
      renderer.enter(node);
    } else if (event == CMARK_EVENT_EXIT) {
      renderer.leave(node);
    }
  }
  return renderer.finish();
}

// Fills messages in block order, starting a new one when the next block does not fit. `mode` has
// to be the mode the blocks were rendered in: a block that fits is sent as its `html` stands, and
// only oversized ones are built anew by `mode`.
std::vector<std::string> pack_messages(const std::vector<RenderedBlock>& blocks, std::size_t limit, RenderMode mode) {
  std::vector<std::string> messages;
  std::string current;
  std::size_t count = 0;
  // `n` is the visible length, passed separately because `text` may hold markup: "<b>hi</b>" costs
  // 2. The blank line between blocks costs 2 more, so with a limit of 20, blocks of 10 and 8 share
  // a message (10 + 8 + 2 = 20) while 10 and 9 do not.
  auto add = [&](std::string_view text, std::size_t n) {
    if (!current.empty() && count + n + 2 > limit) {
      messages.push_back(std::move(current));
      current.clear();
      count = 0;
    }
    if (!current.empty()) {
      current += "\n\n";
      count += 2;
    }
    current += text;
    count += n;
  };
  for (const auto& block : blocks) {
    const std::size_t n = utf16_len(block.plain) + block.prefix_units;
    if (n <= limit) {
      add(block.html, n);
      continue;
    }
    // Cutting `html` could split a tag or an entity, so the pieces come from the visible text and
    // are escaped afterwards. Emphasis, links and quoting are lost on the way; only preformatted
    // blocks get tags again, a full pair around each piece.
    for (const auto& piece : cut_pieces(block.plain, limit)) {
      if (mode == RenderMode::Plain) {
        add(piece, utf16_len(piece));
      } else if (block.pre) {
        add("<pre>" + html_escape(piece) + "</pre>", utf16_len(piece));
      } else {
        add(html_escape(piece), utf16_len(piece));
      }
    }
  }
  if (!current.empty()) messages.push_back(std::move(current));
  return messages;
}

std::vector<std::string> render_telegram_html(std::string_view markdown, std::size_t limit) {
  return pack_messages(render_markdown_blocks(markdown, RenderMode::Html), limit, RenderMode::Html);
}

std::vector<std::string> render_telegram_plain(std::string_view markdown, std::size_t limit) {
  return pack_messages(render_markdown_blocks(markdown, RenderMode::Plain), limit, RenderMode::Plain);
}

std::string join_blocks(const std::vector<RenderedBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "\n\n";
    out += block.html;
  }
  return out;
}

std::string render_reply_text(std::string_view markdown) {
  return join_blocks(render_markdown_blocks(markdown, RenderMode::Plain));
}

}  // namespace zqv::gateway
