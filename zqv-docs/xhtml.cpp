/*
 * Turns the body of an XHTML page into a flat list of paragraphs, headings, list items and
 * Markdown tables. The bytes are parsed into an element tree, which a Walker goes through in
 * document order. Inline text gathers in a pending buffer that is flushed as a paragraph at each
 * block boundary, so the buffer must be flushed once more after the walk. Tables, preformatted
 * text, headings and lists are read by routines of their own, which take the text of a whole
 * subtree at once.
 */
#include "zqv-docs/detail/xhtml.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/xml.hpp"

namespace zqv::docs {
namespace {

// Stands for a br element, so that a deliberate break stays distinct from newlines that are merely
// in the source text.
constexpr std::string_view kLineSeparatorUtf8 = "\u2028";

// Names here are in lower case, so callers lower an element's name before looking it up.
constexpr std::array<std::string_view, 32> kBlockElements{
    "address", "article", "aside", "blockquote", "body", "dd",   "details", "div",     "dl",      "dt", "figcaption",
    "figure",  "footer",  "form",  "header",     "hr",   "main", "nav",     "section", "summary", "p",  "pre",
    "h1",      "h2",      "h3",    "h4",         "h5",   "h6",   "ul",      "ol",      "table",   "li"};
// These are dropped with everything inside them. Leaving out rt and rp keeps the base text of ruby
// and drops the reading aids.
constexpr std::array<std::string_view, 11> kSkipped{"head",     "style", "script", "object", "iframe", "noscript",
                                                    "template", "svg",   "math",   "rt",     "rp"};

bool is_block(std::string_view n) {
  return std::find(kBlockElements.begin(), kBlockElements.end(), n) != kBlockElements.end();
}
bool is_skipped(std::string_view n) { return std::find(kSkipped.begin(), kSkipped.end(), n) != kSkipped.end(); }

// The plain text of an element's children; `lists` (when given) collects
// nested lists instead of reading them.
void plain_text(const XmlElement& e, std::string& out, std::vector<const XmlElement*>* lists) {
  for (const XmlNode& node : e.children) {
    if (const std::string* t = node.text()) {
      out += *t;
      continue;
    }
    const XmlElement& child = *node.element();
    const std::string name = text::ascii_lower(child.name);
    if (is_skipped(name)) continue;
    if (name == "br") {
      out += kLineSeparatorUtf8;
      continue;
    }
    if (lists && (name == "ul" || name == "ol")) {
      lists->push_back(&child);
      continue;
    }
    // Keeps a block's text from running into the text before it; at the very start there is
    // nothing to separate.
    if (is_block(name) && !out.empty()) out += '\n';
    // Passes no collector down, so only lists that are direct children are set aside; one deeper
    // inside another element is read as text.
    plain_text(child, out, nullptr);
  }
}

std::string element_plain_text(const XmlElement& e) {
  std::string out;
  plain_text(e, out, nullptr);
  return out;
}

std::optional<std::size_t> colspan(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    // The limit leaves room for ten times n plus a digit of 9, so the next step can't overflow.
    if (n > (SIZE_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

void table_rows(const XmlElement& e, TableRows& rows) {
  for (const XmlNode& node : e.children) {
    const XmlElement* child = node.element();
    if (child == nullptr) continue;
    const std::string name = text::ascii_lower(child->name);
    // Row groups add to the same rows, which therefore keep their document order.
    if (name == "thead" || name == "tbody" || name == "tfoot") {
      table_rows(*child, rows);
    } else if (name == "tr") {
      std::vector<std::string> row;
      for (const XmlNode& c : child->children) {
        const XmlElement* cell = c.element();
        if (cell == nullptr) continue;
        const std::string cell_name = text::ascii_lower(cell->name);
        if (cell_name != "td" && cell_name != "th") continue;
        row.push_back(escape_markdown_cell(tidy_text_lines(element_plain_text(*cell))));
        // A wide cell is followed by empty ones so that later cells stay in their columns: colspan
        // 3 adds two. The cap of 63 stops a huge value from filling memory.
        if (std::optional<std::size_t> span = colspan(cell->attr("colspan")); span && *span >= 2)
          row.insert(row.end(), std::min<std::size_t>(*span - 1, 63), std::string());
      }
      rows.push_back(std::move(row));
    }
  }
}

class Walker {
 public:
  XhtmlBlocks result;

  void walk(const XmlElement& e) {
    for (const XmlNode& node : e.children) {
      if (const std::string* t = node.text()) {
        pending_ += *t;
        continue;
      }
      const XmlElement& child = *node.element();
      const std::string name = text::ascii_lower(child.name);
      if (is_skipped(name)) continue;
      if (name == "br") {
        pending_ += kLineSeparatorUtf8;
        continue;
      }
      // Inline elements share the pending buffer, so a sentence with bold words in it stays one
      // paragraph.
      if (!is_block(name)) {
        walk(child);
        continue;
      }
      // Text before the block has to become a paragraph first, or it would end up after the block.
      flush();
      if (name == "table") {
        ++result.tables;
        TableRows rows;
        table_rows(child, rows);
        std::string rendered = render_table_markdown(rows);
        if (!rendered.empty()) result.blocks.emplace_back(Table{std::move(rendered)});
      } else if (name == "pre") {
        const std::string code = element_plain_text(child);
        // Only the end is trimmed, since leading spaces are the first line's indentation.
        if (!text::trim(code).empty())
          result.blocks.emplace_back(Paragraph{"```\n" + std::string(text::trim_end(code)) + "\n```"});
      } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        std::string heading = tidy_text_lines(element_plain_text(child));
        std::replace(heading.begin(), heading.end(), '\n', ' ');
        if (!heading.empty())
          result.blocks.emplace_back(Heading{std::move(heading), static_cast<std::uint8_t>(name[1] - '0')});
      } else if (name == "ul" || name == "ol") {
        // Each outermost list gets a new key, html-1, html-2 and so on, and the lists nested in it
        // share that key.
        ++lists_;
        walk_list(child, 0, name == "ol", "html-" + std::to_string(lists_));
      } else {
        walk(child);
        flush();
      }
    }
  }

  void flush() {
    std::string text = tidy_text_lines(pending_);
    pending_.clear();
    if (!text.empty()) result.blocks.emplace_back(Paragraph{std::move(text)});
  }

 private:
  // Each item gives one line, followed by the items of its nested lists one level deeper. The
  // second item of an ordered list at depth 1 starts with two spaces and "2.".
  void walk_list(const XmlElement& list, std::size_t depth, bool ordered, const std::string& key) {
    std::size_t counter = 0;
    for (const XmlNode& node : list.children) {
      const XmlElement* item = node.element();
      if (item == nullptr || text::ascii_lower(item->name) != "li") continue;
      // Counts empty items too, so the numbers of later ones still match their place in the list.
      ++counter;
      std::string raw;
      std::vector<const XmlElement*> nested;
      plain_text(*item, raw, &nested);
      std::string text = tidy_text_lines(raw);
      // An item has to fit on one line, so "a" and "b" on separate lines become "a / b".
      text = text::replace_all(text, "\n", " / ");
      text = std::string(text::trim(text));
      if (!text.empty()) {
        const std::string marker = ordered ? std::to_string(counter) + "." : "-";
        result.blocks.emplace_back(ListItem{std::string(2 * depth, ' ') + marker + " " + text, key});
      }
      for (const XmlElement* sub : nested) walk_list(*sub, depth + 1, text::ascii_lower(sub->name) == "ol", key);
    }
  }

  std::string pending_;
  std::size_t lists_ = 0;
};

}  // namespace

std::optional<XhtmlBlocks> xhtml_body_blocks(std::string_view bytes) {
  Result<XmlElement> root = parse_xml(bytes);
  if (!root) return std::nullopt;
  const XmlElement* body = root->find("body");
  Walker walker;
  // Without a body element the whole tree is walked.
  walker.walk(body ? *body : *root);
  walker.flush();
  // A member isn't moved implicitly on return, so without the move the blocks would be copied.
  return std::move(walker.result);
}

}  // namespace zqv::docs
