#pragma once
// A small XML element tree for the package readers: local element names,
// attributes as written, text and elements in document order. Parsed by our
// own pull tokenizer, whose rules suit documents: unknown entities add
// nothing, a bad attribute is passed over, "--" inside comments is fine.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

struct XmlNode;

struct XmlElement {
  std::string name;                                             // local name: after the first ":"
  std::vector<std::pair<std::string, std::string>> attributes;  // qualified names
  std::vector<XmlNode> children;

  // "r:id" matches only r:id; "id" matches any name whose last part is id.
  std::optional<std::string_view> attr(std::string_view name) const;
  const XmlElement* child(std::string_view name) const;
  // Depth first, the element itself first.
  const XmlElement* find(std::string_view name) const;
  std::vector<const XmlElement*> find_all(std::string_view name) const;
  void append_text(std::string& out) const;
  std::string text() const;
};

struct XmlNode {
  std::variant<std::string, XmlElement> value;
  const XmlElement* element() const { return std::get_if<XmlElement>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
};

inline constexpr std::size_t kXmlDepth = 256;

// A pull reader over one document: start and end tags (a self-closing tag
// gives both), and runs of text with their references resolved. The same
// rules and errors as parse_xml, which builds its tree with it; readers of
// large parts walk the events instead of building a tree.
class XmlReader {
 public:
  enum class Event { start, end, text, done };
  explicit XmlReader(std::string_view bytes);
  // The same, taking the bytes over.
  explicit XmlReader(std::string&& bytes);
  // The next event; an error ends the document.
  Result<Event> next();
  // Of the last start or end tag.
  std::string_view qualified() const { return qualified_; }
  std::string_view name() const {
    const std::size_t colon = qualified_.find(':');
    return colon == std::string::npos ? std::string_view(qualified_) : std::string_view(qualified_).substr(colon + 1);
  }
  // Of the last start tag; matched as XmlElement::attr matches.
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }
  std::optional<std::string_view> attr(std::string_view name) const;
  // Of the last text event.
  const std::string& text() const { return text_; }
  // How many elements are open.
  std::size_t depth() const { return open_.size(); }

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::vector<std::string> open_;
  std::string qualified_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::string text_;
  bool pending_end_ = false;
};

// The root element, or "the file's XML is damaged (…)" / "the file is nested
// too deeply to read".
Result<XmlElement> parse_xml(std::string_view bytes);

}  // namespace zqv::docs
