// Mail HTML as plain text: block elements break lines, list items get a
// bullet, table cells are set apart by a blank, white space runs collapse
// (not in <pre>), and lines wrap at 100 columns.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/detail/html_tree.hpp"
#include "zqv-mail/render.hpp"

namespace zqv::mail {

namespace {

constexpr std::size_t kWrap = 100;

constexpr std::array<std::string_view, 31> kBlocks = {
    "address",    "article", "aside",  "blockquote", "center", "dd", "details", "div",     "dl",   "dt", "fieldset",
    "figcaption", "figure",  "footer", "form",       "h1",     "h2", "h3",      "h4",      "h5",   "h6", "header",
    "hr",         "li",      "main",   "nav",        "ol",     "p",  "pre",     "section", "table"};
constexpr std::array<std::string_view, 6> kSkipped = {"script", "style", "title", "head", "template", "noscript"};

bool in_list(auto const& list, std::string_view name) {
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
  // What follows is a word of its own (a table cell, an image's alt text).
  void word_gap() { pending_space_ = true; }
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

// A character reference at the start of `s` ("&amp;", "&#233;", "&#xE9;"):
// its character and length; only numeric ones and the names mail uses most.
std::optional<std::pair<char32_t, std::size_t>> character_reference(std::string_view s) {
  const std::size_t end = s.find(';');
  if (end == std::string_view::npos || end < 2 || end > 10) return std::nullopt;
  const std::string_view name = s.substr(1, end - 1);
  if (name.front() == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    char32_t c = 0;
    for (char d : digits) {
      const int v = d >= '0' && d <= '9'          ? d - '0'
                    : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                  : -1;
      if (v < 0) return std::nullopt;
      c = c * (hex ? 16 : 10) + char32_t(v);
    }
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    return std::pair{c, end + 1};
  }
  static constexpr std::array<std::pair<std::string_view, char32_t>, 8> kNames{{{"amp", '&'},
                                                                                {"lt", '<'},
                                                                                {"gt", '>'},
                                                                                {"quot", '"'},
                                                                                {"apos", '\''},
                                                                                {"nbsp", 0xA0},
                                                                                {"copy", 0xA9},
                                                                                {"hellip", 0x2026}}};
  for (const auto& [known, c] : kNames)
    if (name == known) return std::pair{c, end + 1};
  return std::nullopt;
}

std::string decode_references(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      if (auto ref = character_reference(s.substr(i))) {
        text::append_utf8(out, ref->first);
        i += ref->second;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The tag name after "<" or "</", in ASCII small letters; empty when the
// "<" opens no tag.
std::string tag_name_at(std::string_view html, std::size_t i) {
  std::string name;
  while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
  return name;
}

// The text of HTML read without building its tree, for HTML too large or
// too deep to parse: tags are dropped, the elements that hold no text are
// skipped, block elements and <br> break lines, character references are
// decoded. One pass over the text, whatever its nesting.
std::string flat_html_text(std::string_view html) {
  TextWriter writer;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    writer.text(decode_references(html.substr(i, lt == std::string_view::npos ? lt : lt - i)), false);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t close = html.find("-->", lt + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const bool end_tag = lt + 1 < html.size() && html[lt + 1] == '/';
    const std::string name = tag_name_at(html, lt + (end_tag ? 2 : 1));
    const bool declaration = lt + 1 < html.size() && (html[lt + 1] == '!' || html[lt + 1] == '?');
    if (name.empty() && !declaration) {
      writer.text("<", false);
      i = lt + 1;
      continue;
    }
    const std::size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) break;  // an unclosed tag at the end
    i = gt + 1;
    if (!end_tag && in_list(kSkipped, name)) {
      // Everything up to its end tag goes too.
      std::size_t at = i;
      for (;;) {
        at = html.find("</", at);
        if (at == std::string_view::npos || tag_name_at(html, at + 2) == name) break;
        at += 2;
      }
      const std::size_t close = at == std::string_view::npos ? at : html.find('>', at);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    if (name == "br") {
      writer.newline();
    } else if (in_list(kBlocks, name) || name == "tr") {
      writer.block_break();
      if (name == "li" && !end_tag) writer.text("* ", true);
    } else if ((name == "td" || name == "th") && !end_tag) {
      writer.word_gap();
    }
  }
  return writer.finish();
}

}  // namespace

std::string html_to_text(std::string_view html) {
  if (html.size() > kMaxRenderedHtml || html_nesting_too_deep(html)) return flat_html_text(html);
  const auto tree = html::Tree::parse(html);
  if (!tree) return flat_html_text(html);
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
      if (in_list(kBlocks, name) || name == "tr") writer.block_break();
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids.data[frame.next++]);
    const bool pre = frame.pre;
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: writer.text(child->v.text.text, pre); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const std::string_view name = html::tag_name(child);
        if (in_list(kSkipped, name)) break;
        if (name == "br") {
          writer.newline();
          break;
        }
        if (in_list(kBlocks, name) || name == "tr") writer.block_break();
        if (name == "li") writer.text("* ", true);
        if (name == "td" || name == "th") writer.word_gap();
        if (name == "img") {
          // An alt text stands for its image as a word of its own.
          const GumboAttribute* alt = html::attribute(child, "alt");
          if (alt && !text::trim(alt->value).empty()) {
            writer.word_gap();
            writer.text(alt->value, false);
            writer.word_gap();
          }
        }
        stack.push_back({child, 0, pre || name == "pre"});
        break;
      }
      default: break;
    }
  }
  return writer.finish();
}

}  // namespace zqv::mail
