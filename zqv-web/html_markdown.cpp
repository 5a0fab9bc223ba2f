/*
 * Converts a parsed HTML tree to plain text or Markdown, and supplies the tests for which nodes to
 * leave out. The walks use their own stack instead of recursion, so deeply nested pages don't
 * exhaust the call stack; children are pushed in reverse so they come off in document order. Both
 * converters send their output through Writer, which collapses white space across node borders and
 * repeats the current line prefix. markdown_of visits most elements twice, on entry and after
 * their children, to open and close the markup.
 */
#include "zqv-web/detail/html_markdown.hpp"

#include <vector>

#include "zqv-core/html/tree.hpp"
#include "zqv-core/text/linear_regex.hpp"
#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

using html::attribute;
using html::children_of;
using html::is_element;
using html::tag_name;

// The element's lower-case name, unknown tags included. Known tags cost no
// copy: the name is gumbo's own.
std::string element_name_slow(const GumboNode* node) {
  // Gumbo keeps the tag as written, with brackets and attributes. The call narrows the piece to
  // the name, so <My-Box id="x"> gives "my-box".
  GumboStringPiece original = node->v.element.original_tag;
  gumbo_tag_from_original_text(&original);
  return ascii_lower(std::string_view(original.data, original.length));
}

// Holds a view of a known tag's name or an owned copy of an unknown one. The view isn't pointed at
// owned, because moving or copying the struct could leave it pointing at the old string.
struct ElementName {
  std::string_view view;
  std::string owned;
};
ElementName element_name(const GumboNode* node) {
  if (!is_element(node)) return {};
  const std::string_view known = tag_name(node);
  if (!known.empty()) return {known, {}};
  ElementName name{{}, element_name_slow(node)};
  return name;
}
// The result may point into the argument, so the ElementName must be a local that outlives it.
std::string_view name_of(const ElementName& name) { return name.owned.empty() ? name.view : name.owned; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// Compiled once, on first use. The result is dereferenced without a test, so an edit to the
// pattern must still compile. Zero values must be followed by a semicolon or the end: "opacity: 0"
// is hidden and "opacity: 0.5" is not. Offsets need at least three digits, so "left:-999px"
// matches and "left:-20px" doesn't.
const text::LinearRegex& hidden_style_pattern() {
  static const text::LinearRegex pattern = *text::LinearRegex::compile(
      R"(display\s*:\s*none|visibility\s*:\s*hidden|font-size\s*:\s*0(px|pt|em|rem|%)?\s*(;|$)|opacity\s*:\s*0(\.0+)?\s*(;|$)|(left|top|text-indent)\s*:\s*-\d{3,}|height\s*:\s*0(px)?\s*;\s*overflow\s*:\s*hidden)",
      {.caseless = true});
  return pattern;
}

// Lists, list items, quotes, tables and headings are absent because markdown_of has branches of
// its own for them.
bool is_block(std::string_view name) {
  return one_of(name, {"p",    "div",      "section", "article", "main",       "header",  "footer",  "nav", "aside",
                       "form", "fieldset", "address", "figure",  "figcaption", "details", "summary", "dl",  "dt",
                       "dd",   "center",   "hgroup",  "body",    "html",       "dialog",  "caption"});
}

// Text output with collapsed white space and paragraph breaks.
class Writer {
 public:
  // A run of white space is only remembered, and becomes one space when the next visible character
  // arrives. The flag outlives the call, so "a " followed by " b" from another node gives "a b". A
  // no-break space isn't in the list and is kept.
  void text(std::string_view piece) {
    for (char c : piece) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (space) {
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !at_line_start()) out_.push_back(' ');
      pending_space_ = false;
      out_.push_back(c);
    }
  }
  // Drops a remembered space and writes the piece as it is. Line breaks inside it don't get the
  // prefix.
  void raw(std::string_view piece) {
    pending_space_ = false;
    out_ += piece;
  }
  // Inline markup that sticks to the text: "**", "[", "](x)".
  void mark(std::string_view piece) {
    if (pending_space_ && !at_line_start()) out_.push_back(' ');
    pending_space_ = false;
    out_ += piece;
  }
  void line_break() {
    pending_space_ = false;
    out_.push_back('\n');
    out_ += prefix_;
  }
  // Leaves one blank line before what follows, and nothing at the start of the output. With no
  // prefix set, repeated calls add nothing more, so closing several nested blocks still gives a
  // single blank line.
  void paragraph_break() {
    pending_space_ = false;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (out_.empty()) return;
    if (!out_.ends_with("\n\n")) out_ += out_.ends_with('\n') ? "\n" : "\n\n";
    out_ += prefix_;
  }
  void push_prefix(std::string_view p) { prefix_ += p; }
  // The length is capped because a larger n would wrap the unsigned subtraction.
  void pop_prefix(std::size_t n) { prefix_.resize(prefix_.size() - std::min(n, prefix_.size())); }
  std::string take() { return std::move(out_); }

 private:
  bool at_line_start() const {
    // A line that holds just its prefix counts as empty, so text after "> " doesn't get a second
    // space.
    return out_.empty() || out_.back() == '\n' || (!prefix_.empty() && out_.ends_with(prefix_));
  }
  std::string out_;
  std::string prefix_;
  bool pending_space_ = false;
};

struct ListState {
  bool ordered = false;
  int next = 1;
};

// Collects text with its white space intact, which Writer::text would collapse.
void append_pre_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
      continue;
    }
    if (is_element(node) && tag_name(node) == "br") out += "\n";
    if (const GumboVector* kids = children_of(node))
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
}

}  // namespace

bool has_hidden_style(std::string_view style) { return hidden_style_pattern().matches(style); }

bool cleaned_away(const GumboNode* node, bool strip_chrome) {
  if (node->type == GUMBO_NODE_COMMENT) return true;
  if (!is_element(node)) return false;
  const ElementName element = element_name(node);
  const std::string_view name = name_of(element);
  if (name == "script") {
    const GumboAttribute* type = attribute(node, "type");
    // Structured data is kept because it carries content, not code. The type must equal this value
    // apart from letter case.
    return !(type && ascii_lower(type->value) == "application/ld+json");
  }
  if (one_of(name, {"style", "noscript", "svg", "canvas", "iframe", "template", "object", "embed"})) return true;
  if (name == "link") {
    const GumboAttribute* rel = attribute(node, "rel");
    if (rel && one_of(std::string_view(rel->value), {"stylesheet", "preload", "modulepreload"})) return true;
  }
  // A hidden mark on one of these would otherwise remove the whole page or its head.
  if (!one_of(name, {"html", "body", "head"})) {
    if (attribute(node, "hidden")) return true;
    if (const GumboAttribute* style = attribute(node, "style"); style && has_hidden_style(style->value)) return true;
  }
  if (one_of(name, {"img", "picture", "source"})) return true;
  if (strip_chrome &&
      one_of(name, {"nav", "aside", "footer", "header", "form", "button", "select", "textarea", "dialog"}))
    return true;
  return false;
}

// Unlike cleaned_away, this looks at the tag name alone; hidden elements and page chrome are left
// to the caller's filter.
bool skipped_by_converter(const GumboNode* node) {
  if (!is_element(node)) return false;
  const ElementName element = element_name(node);
  return one_of(name_of(element), {"script", "style", "noscript", "svg", "iframe", "template", "head"});
}

// The root gets no exemption here: called on a script element, it returns an empty string.
std::string text_of(const GumboNode* root) {
  Writer writer;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      writer.text(node->v.text.text);
      continue;
    }
    if (skipped_by_converter(node)) continue;
    // Entering an element counts as white space, so the adjacent cells <td>a</td><td>b</td> give
    // "a b", not "ab".
    writer.text(" ");
    if (const GumboVector* kids = children_of(node))
      for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
  std::string out = writer.take();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Lists, prefixes and table_rows are pushed on entry and popped on leaving, so a branch that
// pushes must also schedule its leaving step. The result can begin or end with line breaks.
std::string markdown_of(const GumboNode* root, const NodeFilter& drop) {
  struct Step {
    const GumboNode* node;
    bool leaving;
  };
  Writer writer;
  std::vector<Step> stack{{root, false}};
  std::vector<ListState> lists;
  std::vector<std::size_t> prefixes;    // lengths pushed by list items and quotes
  std::vector<std::size_t> table_rows;  // rows written per open table

  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const GumboNode* node = step.node;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      writer.text(node->v.text.text);
      continue;
    }
    if (node->type != GUMBO_NODE_DOCUMENT && !is_element(node)) continue;
    const ElementName element = element_name(node);
    const std::string_view name = name_of(element);

    if (step.leaving) {
      if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        writer.paragraph_break();
      } else if (name == "strong" || name == "b") {
        writer.mark("**");
      } else if (name == "em" || name == "i") {
        writer.mark("*");
      } else if (name == "code") {
        writer.mark("`");
      } else if (name == "a") {
        const GumboAttribute* href = attribute(node, "href");
        // href can't be null here: a link without one schedules no leaving step.
        writer.mark("](" + std::string(href->value) + ")");
      } else if (name == "ul" || name == "ol") {
        lists.pop_back();
        writer.paragraph_break();
      } else if (name == "li" || name == "blockquote") {
        // The prefix goes before the paragraph break, so the blank line after a quote and the text
        // that follows are no longer quoted.
        writer.pop_prefix(prefixes.back());
        prefixes.pop_back();
        if (name == "blockquote") writer.paragraph_break();
      } else if (name == "td" || name == "th") {
        writer.mark(" |");
      } else if (name == "tr") {
        // The counter is read before it is raised, so only the first row gets a separator. A first
        // row with two cells, "| a | b |", is followed by "| --- | --- |". The test for empty
        // covers a row converted with no table open, such as a root that is itself a row.
        if (!table_rows.empty() && table_rows.back()++ == 0) {
          // The first row heads the table.
          std::size_t cells = 0;
          for (unsigned i = 0; i < node->v.element.children.length; ++i) {
            const auto* cell = static_cast<const GumboNode*>(node->v.element.children.data[i]);
            if (is_element(cell) && (tag_name(cell) == "td" || tag_name(cell) == "th")) ++cells;
          }
          writer.raw("\n|");
          for (std::size_t i = 0; i < cells; ++i) writer.raw(" --- |");
        }
      } else if (name == "table") {
        table_rows.pop_back();
        writer.paragraph_break();
      } else if (is_block(name)) {
        writer.paragraph_break();
      }
      continue;
    }

    // The root is converted even if the filter would drop it, so a caller can ask for a chosen
    // element directly.
    if (node != root && (drop(node) || skipped_by_converter(node))) continue;
    // Preformatted text, line breaks and rules are finished on entry. They skip the push below, so
    // neither their children nor a leaving step is visited.
    if (name == "pre") {
      std::string code;
      append_pre_text(node, code);
      while (code.ends_with('\n')) code.pop_back();
      writer.paragraph_break();
      writer.raw("```\n" + code + "\n```");
      writer.paragraph_break();
      continue;
    }
    if (name == "br") {
      writer.line_break();
      continue;
    }
    if (name == "hr") {
      writer.paragraph_break();
      writer.raw("---");
      writer.paragraph_break();
      continue;
    }
    bool leave = true;
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      writer.paragraph_break();
      writer.raw(std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " ");
    } else if (name == "strong" || name == "b") {
      writer.mark("**");
    } else if (name == "em" || name == "i") {
      writer.mark("*");
    } else if (name == "code") {
      writer.mark("`");
    } else if (name == "a") {
      // Without href the link's text is still converted, but no bracket is opened and none may be
      // closed.
      if (attribute(node, "href")) writer.mark("[");
      else leave = false;
    } else if (name == "ul" || name == "ol") {
      writer.paragraph_break();
      lists.push_back({name == "ol", 1});
    } else if (name == "li") {
      std::string bullet = "- ";
      // Each open list has its own counter, so after a nested list the outer numbering carries on
      // where it stopped.
      if (!lists.empty() && lists.back().ordered) bullet = std::to_string(lists.back().next++) + ". ";
      writer.line_break();
      writer.raw(bullet);
      const std::size_t indent = lists.size() > 1 ? 2 : 0;
      // Pushed after the bullet is written, so it indents lines begun inside the item and not the
      // bullet's own line. A zero indent is recorded too, because leaving the item pops one
      // length.
      writer.push_prefix(std::string(indent, ' '));
      prefixes.push_back(indent);
    } else if (name == "blockquote") {
      writer.paragraph_break();
      // The break above still used the outer prefix, so the first quoted line needs its mark
      // written by hand; later lines get it from the prefix.
      writer.raw("> ");
      writer.push_prefix("> ");
      prefixes.push_back(2);
    } else if (name == "table") {
      writer.paragraph_break();
      table_rows.push_back(0);
    } else if (name == "tr") {
      writer.line_break();
      writer.raw("|");
    } else if (name == "td" || name == "th") {
      writer.raw(" ");
    } else if (is_block(name)) {
      writer.paragraph_break();
    }
    // Pushed below the children, so it is reached once all of them and their descendants are done.
    if (leave) stack.push_back({node, true});
    if (const GumboVector* kids = children_of(node))
      for (unsigned i = kids->length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(kids->data[i]), false});
  }
  return writer.take();
}

}  // namespace zqv::web
