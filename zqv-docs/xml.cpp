/*
 * Reads XML either as a stream of events or as a tree. The XmlReader constructor turns the input
 * into UTF-8 once; each call of `next` then moves through it and reports one start tag, end tag or
 * piece of text, with a stack of open names to check that tags balance. `parse_xml` drives that
 * reader to the end and nests the events into XmlElement nodes, which the lookup methods walk. The
 * reader's name, attributes and text are buffers that later events overwrite, so callers copy what
 * they keep. Broken structure ends the read with an error, while faulty attributes are skipped or
 * kept raw.
 */
#include "zqv-docs/detail/xml.hpp"

#include <charconv>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {
namespace {

Failure damaged(std::string_view reason) { return fail("the file's XML is damaged (" + std::string(reason) + ")"); }

// The input as UTF-8 by its byte order mark, else the declaration's
// encoding; none when it is UTF-8 as it stands.
std::optional<std::string> converted_to_utf8(std::string_view bytes) {
  // A byte order mark outranks any declaration and is cut off, so that it doesn't turn up as text
  // before the root.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return text::decode_charset(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return text::decode_charset(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("<?xml")) {
    const std::string_view decl = bytes.substr(0, bytes.find("?>"));
    const std::size_t at = decl.find("encoding");
    if (at != std::string_view::npos) {
      std::size_t q = decl.find_first_of("'\"", at);
      if (q != std::string_view::npos) {
        // The closing quote must be of the same kind as the opening one. If it is absent the name
        // comes out empty and the input counts as UTF-8.
        const std::size_t end = decl.find(decl[q], q + 1);
        const std::string name = text::ascii_lower(decl.substr(q + 1, end == std::string_view::npos ? 0 : end - q - 1));
        // A declared UTF-16 is ignored: the input has just matched "<?xml" byte for byte, which
        // UTF-16 text can't do. After a conversion the declaration still names the old encoding,
        // but `next` skips it unread.
        if (!name.empty() && name != "utf-8" && name != "utf8" && !name.starts_with("utf-16"))
          return text::decode_charset(bytes, name);
      }
    }
  }
  return std::nullopt;
}

// One reference after "&" (without it) up to ";": the text, or none for an
// unknown entity, or an error for a malformed reference.
Result<std::optional<std::string>> reference(std::string_view name) {
  if (name.starts_with('#')) {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits.starts_with('x')) {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Every digit must be used, and the value must be a character UTF-8 can carry: not 0, not a
    // surrogate, not above 0x10FFFF. "#x41" gives 65, the letter A; "#" and "#12z" are errors.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
      return damaged("bad character reference");
    std::string out;
    text::append_utf8(out, value);
    return std::optional<std::string>(out);
  }
  if (name == "lt") return std::optional<std::string>("<");
  if (name == "gt") return std::optional<std::string>(">");
  if (name == "amp") return std::optional<std::string>("&");
  if (name == "apos") return std::optional<std::string>("'");
  if (name == "quot") return std::optional<std::string>("\"");
  // Names outside the five predefined ones, such as "nbsp": `next` leaves them out of the text,
  // while `attribute_value` gives up so that the raw value is kept.
  return std::optional<std::string>();
}

// Where the name in a text reference ends. A blank or a second "&" stops the scan before any ";",
// which is how `next` tells a bare "&" from a reference.
bool is_name_char(char c) {
  return !text::is_xml_space(c) && c != '<' && c != '>' && c != '&' && c != ';' && c != '"' && c != '\'' && c != '=' &&
         c != '/';
}

// An attribute value's references resolved; none when one can't be (the raw value is kept then).
std::optional<std::string> attribute_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    // Common in links: "?a=1&b=2" has no ";" and is kept as written, whereas "a&lt;b" becomes
    // "a<b".
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    Result<std::optional<std::string>> r = reference(name);
    if (!r || !*r) return std::nullopt;
    out += **r;
    i = semi;
  }
  // Checked at the end, as `next` also sends values here that have no "&" but aren't valid UTF-8.
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

void add_text(XmlElement& to, std::string_view text) {
  if (text.empty()) return;
  // Joins neighbouring pieces, so text split by a comment or CDATA section is one node in the
  // tree.
  if (!to.children.empty())
    if (auto* last = std::get_if<std::string>(&to.children.back().value)) {
      *last += text;
      return;
    }
  to.children.push_back(XmlNode{std::string(text)});
}

// The value of the attribute `wanted`: a qualified name ("w:val") matches
// exactly, a plain one ("val") matches any prefix.
template <class Attributes>
std::optional<std::string_view> attribute_named(const Attributes& attributes, std::string_view wanted) {
  const bool qualified = wanted.find(':') != std::string_view::npos;
  // The first match in document order wins. The view points into the stored attribute and lasts
  // only as long as that does.
  for (const auto& [name, value] : attributes) {
    if (qualified) {
      if (name == wanted) return value;
    } else {
      const std::size_t colon = name.rfind(':');
      if ((colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1)) == wanted)
        return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> XmlElement::attr(std::string_view wanted) const {
  return attribute_named(attributes, wanted);
}

// Looks at direct children only and returns the first match, or null; `find` searches the whole
// subtree.
const XmlElement* XmlElement::child(std::string_view wanted) const {
  for (const XmlNode& node : children)
    if (const XmlElement* e = node.element(); e && e->name == wanted) return e;
  return nullptr;
}

// Depth first in document order, starting with the element itself. It recurses once per level, and
// `next` limits how deep a parsed tree can be.
const XmlElement* XmlElement::find(std::string_view wanted) const {
  if (name == wanted) return this;
  for (const XmlNode& node : children)
    if (const XmlElement* e = node.element())
      if (const XmlElement* found = e->find(wanted)) return found;
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::find_all(std::string_view wanted) const {
  std::vector<const XmlElement*> found;
  std::vector<const XmlElement*> stack{this};
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    if (e->name == wanted) found.push_back(e);
    // Pushed last to first, so the first child is popped first and the matches come out in
    // document order.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (const XmlElement* c = it->element()) stack.push_back(c);
  }
  return found;
}

void XmlElement::append_text(std::string& out) const {
  for (const XmlNode& node : children) {
    if (const std::string* t = node.text()) {
      out += *t;
    } else {
      // A node that holds no text holds an element, so the pointer isn't null here.
      node.element()->append_text(out);
    }
  }
}

std::string XmlElement::text() const {
  std::string out;
  append_text(out);
  return out;
}

XmlReader::XmlReader(std::string_view bytes) {
  std::optional<std::string> converted = converted_to_utf8(bytes);
  input_ = converted ? std::move(*converted) : std::string(bytes);
}

XmlReader::XmlReader(std::string&& bytes) {
  std::optional<std::string> converted = converted_to_utf8(bytes);
  // Takes over the caller's buffer when no conversion is needed, which spares a second copy of a
  // large part.
  input_ = converted ? std::move(*converted) : std::move(bytes);
}

std::optional<std::string_view> XmlReader::attr(std::string_view wanted) const {
  return attribute_named(attributes_, wanted);
}

Result<XmlReader::Event> XmlReader::next() {
  // The second half of a self-closing tag: <a/> reports a start and then an end, so callers see
  // the same pairs as for <a></a>. Its name never went onto `open_`.
  if (pending_end_) {
    pending_end_ = false;
    return Event::end;
  }
  const std::string_view s = input_;
  std::size_t& at = at_;
  while (at < s.size()) {
    if (s[at] != '<') {
      const std::size_t end = std::min(s.find('<', at), s.size());
      std::string_view raw = s.substr(at, end - at);
      if (!text::is_valid_utf8(raw)) return damaged("text that isn't UTF-8");
      text_.clear();
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
          text_.append(raw.substr(i));
          break;
        }
        text_.append(raw.substr(i, amp - i));
        i = amp;
        std::size_t j = i + 1;
        while (j < raw.size() && is_name_char(raw[j])) ++j;
        // In text a bare "&" is an error, unlike in an attribute value. "a & b" stops here because
        // no name follows the "&".
        if (j >= raw.size() || raw[j] != ';' || j == i + 1) return damaged("a bare \"&\"");
        Result<std::optional<std::string>> r = reference(raw.substr(i + 1, j - i - 1));
        if (!r) return fail(std::move(r).error());
        if (*r) text_ += **r;
        i = j;
      }
      at = end;
      // Text made up only of unknown entities ends up empty and gives no event. Blanks between
      // tags do give one.
      if (text_.empty()) continue;
      return Event::text;
    }
    // The order of the tests matters: comments and CDATA sections also begin with "<!", so the
    // branch for declarations must come after them, and start tags take what is left.
    const std::string_view rest = s.substr(at);
    if (rest.starts_with("<?")) {
      const std::size_t end = s.find("?>", at + 2);
      if (end == std::string_view::npos) return damaged("an unclosed processing instruction");
      at = end + 2;
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = s.find("-->", at + 4);
      if (end == std::string_view::npos) return damaged("an unclosed comment");
      at = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = s.find("]]>", at + 9);
      if (end == std::string_view::npos) return damaged("an unclosed CDATA section");
      // Taken as it stands: references aren't resolved inside CDATA.
      const std::string_view data = s.substr(at + 9, end - at - 9);
      if (!text::is_valid_utf8(data)) return damaged("text that isn't UTF-8");
      at = end + 3;
      if (data.empty()) continue;
      text_.assign(data);
      return Event::text;
    } else if (rest.starts_with("<!")) {
      // DOCTYPE and other declarations, an internal subset in brackets included.
      std::size_t i = at + 2;
      // A ">" inside the brackets doesn't end the declaration: in <!DOCTYPE a [<!ENTITY b "c">]>
      // only the last one does. Entities declared there aren't stored, so "&b;" counts as unknown.
      int brackets = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '[') ++brackets;
        if (s[i] == ']') --brackets;
        if (s[i] == '>' && brackets <= 0) break;
      }
      if (i >= s.size()) return damaged("an unclosed declaration");
      at = i + 1;
    } else if (rest.starts_with("</")) {
      const std::size_t close = s.find('>', at);
      if (close == std::string_view::npos) return damaged("an unclosed end tag");
      std::string_view name = s.substr(at + 2, close - at - 2);
      while (!name.empty() && text::is_xml_space(name.back())) name.remove_suffix(1);
      if (open_.empty()) return damaged("unbalanced tags");
      if (name != open_.back()) return damaged("the end tag " + std::string(name) + " doesn't close " + open_.back());
      // Moved out only after the comparison, whose message still needs the name; `name` then
      // describes the element being closed.
      qualified_ = std::move(open_.back());
      open_.pop_back();
      at = close + 1;
      return Event::end;
    } else {
      std::size_t i = at + 1;
      while (i < s.size() && !text::is_xml_space(s[i]) && s[i] != '>' && s[i] != '/') ++i;
      const std::string_view qualified = s.substr(at + 1, i - at - 1);
      if (qualified.empty()) return damaged("a \"<\" that starts no tag");
      // Bounds the nesting of each tree, and with it the recursion in `find` and `append_text`.
      if (open_.size() >= kXmlDepth) return fail("the file is nested too deeply to read");
      qualified_ = text::to_valid_utf8(qualified);
      attributes_.clear();
      bool self_closing = false;
      for (;;) {
        while (i < s.size() && text::is_xml_space(s[i])) ++i;
        if (i >= s.size()) return damaged("an unclosed start tag");
        if (s[i] == '>') {
          ++i;
          break;
        }
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') {
          self_closing = true;
          i += 2;
          break;
        }
        const std::size_t name_start = i;
        while (i < s.size() && !text::is_xml_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
        const std::string_view attr_name = s.substr(name_start, i - name_start);
        // `j` looks ahead over blanks, so `a = "b"` is accepted, while `i` stays at the end of the
        // name in case no "=" follows.
        std::size_t j = i;
        while (j < s.size() && text::is_xml_space(s[j])) ++j;
        if (attr_name.empty() || j >= s.size() || s[j] != '=') {
          // A malformed attribute: passed over up to the next blank or the tag's end.
          if (i == name_start) ++i;
          continue;
        }
        ++j;
        while (j < s.size() && text::is_xml_space(s[j])) ++j;
        // An unquoted value drops the attribute: in <a b=5 c="6"> only c is kept.
        if (j >= s.size() || (s[j] != '"' && s[j] != '\'')) {
          i = j;
          while (i < s.size() && !text::is_xml_space(s[i]) && s[i] != '>') ++i;
          continue;
        }
        const std::size_t value_end = s.find(s[j], j + 1);
        if (value_end == std::string_view::npos) return damaged("an unclosed attribute value");
        const std::string_view raw = s.substr(j + 1, value_end - j - 1);
        // Plain values are copied directly. Those with a reference or bad UTF-8 go through
        // `attribute_value`, and if that gives none the raw text is kept, made valid.
        std::optional<std::string> value = raw.find('&') == std::string_view::npos && text::is_valid_utf8(raw)
                                               ? std::optional<std::string>(std::string(raw))
                                               : attribute_value(raw);
        attributes_.emplace_back(text::to_valid_utf8(attr_name), value ? std::move(*value) : text::to_valid_utf8(raw));
        i = value_end + 1;
      }
      at = i;
      if (self_closing) {
        pending_end_ = true;
      } else {
        // A copy, since `qualified_` still has to name this start event.
        open_.push_back(qualified_);
      }
      return Event::start;
    }
  }
  // Reaching the end with open tags is an error, so `done` means the whole input was balanced.
  // Calling again returns `done` again.
  if (!open_.empty()) return damaged("unclosed tags");
  return Event::done;
}

Result<XmlElement> parse_xml(std::string_view bytes) {
  XmlReader reader(bytes);
  // The bottom entry is a nameless holder for what stands outside any tag. The reader reports an
  // end only for a tag it has opened, so the holder is never popped.
  std::vector<XmlElement> stack(1);
  for (;;) {
    Result<XmlReader::Event> event = reader.next();
    if (!event) return fail(std::move(event).error());
    if (*event == XmlReader::Event::done) break;
    switch (*event) {
      case XmlReader::Event::text: add_text(stack.back(), reader.text()); break;
      case XmlReader::Event::start: {
        XmlElement element;
        element.name = std::string(reader.name());
        element.attributes = reader.attributes();
        stack.push_back(std::move(element));
        break;
      }
      case XmlReader::Event::end: {
        XmlElement done = std::move(stack.back());
        stack.pop_back();
        // An element joins its parent only when it ends, with its own children already complete.
        stack.back().children.push_back(XmlNode{std::move(done)});
        break;
      }
      case XmlReader::Event::done: break;
    }
  }
  // The first top-level element is the root; text around it and any later elements are discarded
  // with the holder.
  for (XmlNode& node : stack.front().children)
    if (auto* e = std::get_if<XmlElement>(&node.value)) return std::move(*e);
  return damaged("no root element");
}

}  // namespace zqv::docs
