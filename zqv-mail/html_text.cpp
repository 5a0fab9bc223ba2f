// Mail HTML as plain text: block elements break lines, list items get a
// bullet, table cells are set apart by a blank, white space runs collapse
// (not in <pre>), and lines wrap at 100 columns.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/detail/html_tree.hpp"
#include "zqv-mail/render.hpp"

namespace zqv::mail {

namespace {

constexpr std::size_t kWrap = 100;

constexpr std::array<std::string_view, 31> kBlocks = {
    "address", "article", "aside", "blockquote", "center", "dd", "details", "div", "dl", "dt", "fieldset",
    "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav",
    "ol", "p", "pre", "section", "table"};
constexpr std::array<std::string_view, 6> kSkipped = {"script", "style", "title", "head", "template", "noscript"};

bool listed(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

class TextWriter {
 public:
  void text(std::string_view s, bool pre) {
    if (pre) {
      for (char c : s) {
        if (c == '\n') {
          newline();
        } else {
          line_ += c;
        }
      }
      return;
    }
    for (std::size_t pos = 0; pos < s.size();) {
      // Most mail text is ASCII: its bytes are characters of their own.
      const auto byte = static_cast<unsigned char>(s[pos]);
      const text::DecodedChar c = byte < 0x80 ? text::DecodedChar{byte, 1, true} : text::decode_at(s, pos);
      pos += c.length;
      if (text::is_white_space(c.code_point)) {
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !line_.empty() && line_.back() != ' ') line_ += ' ';
      pending_space_ = false;
      if (byte < 0x80) {
        line_ += static_cast<char>(byte);
      } else {
        text::append_utf8(line_, c.code_point);
      }
    }
  }
  // Each line is wrapped as soon as it ends.
  void newline() {
    wrap(line_, out_);
    line_.clear();
    pending_space_ = false;
  }
  void block_break() {
    if (!line_.empty()) newline();
  }
  void cell_gap() { pending_space_ = true; }
  std::string finish() {
    block_break();
    const std::string_view kept = text::trim(out_);
    out_.erase(std::size_t(kept.data() + kept.size() - out_.data()));
    out_.erase(0, std::size_t(kept.data() - out_.data()));
    return std::move(out_);
  }

 private:
  static void wrap(std::string_view line, std::string& out) {
    std::size_t column = 0;
    std::size_t i = 0;
    bool first = true;
    while (i < line.size()) {
      std::size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      const std::string_view word = line.substr(i, j - i);
      const std::size_t width = text::char_count(word);
      if (!first && column + 1 + width > kWrap) {
        out += '\n';
        column = 0;
        first = true;
      }
      if (!first) {
        out += ' ';
        ++column;
      }
      out += word;
      column += width;
      first = false;
      i = j + 1;
    }
    out += '\n';
  }
  std::string out_;
  std::string line_;
  bool pending_space_ = false;
};

}  // namespace

std::optional<std::string> html_to_text(std::string_view html) {
  if (html.size() > kMaxRenderedHtml || html_nesting_too_deep(html)) return std::nullopt;
  const auto tree = html::Tree::parse(html);
  if (!tree) return std::nullopt;
  TextWriter writer;
  struct Frame {
    const GumboNode* node;
    unsigned next;
    bool pre;
  };
  std::vector<Frame> stack{{tree->root(), 0, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& kids = frame.node->v.element.children;
    if (frame.next >= kids.length) {
      const std::string_view name = html::tag_name(frame.node);
      if (listed(kBlocks, name) || name == "tr") writer.block_break();
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids.data[frame.next++]);
    const bool pre = frame.pre;
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        writer.text(child->v.text.text, pre);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const std::string_view name = html::tag_name(child);
        if (listed(kSkipped, name)) break;
        if (name == "br") {
          writer.newline();
          break;
        }
        if (listed(kBlocks, name) || name == "tr") writer.block_break();
        if (name == "li") writer.text("* ", true);
        if (name == "td" || name == "th") writer.cell_gap();
        if (name == "img") {
          if (const GumboAttribute* alt = html::attribute(child, "alt")) writer.text(alt->value, false);
        }
        stack.push_back({child, 0, pre || name == "pre"});
        break;
      }
      default:
        break;
    }
  }
  return writer.finish();
}

}  // namespace zqv::mail
