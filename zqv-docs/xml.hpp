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
  std::string name;  // local name: after the first ":"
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

// The root element, or "the file's XML is damaged (…)" / "the file is nested
// too deeply to read".
Result<XmlElement> parse_xml(std::string_view bytes);

}  // namespace zqv::docs
