// The XML element tree on any bytes: a tree no deeper than its limit, or a
// sentence; the XHTML chapter reader on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-docs/detail/xhtml.hpp"
#include "zqv-docs/detail/xml.hpp"

namespace {

std::size_t depth(const zqv::docs::XmlElement& e) {
  std::size_t deepest = 0;
  for (const zqv::docs::XmlNode& node : e.children)
    if (const zqv::docs::XmlElement* child = node.element()) deepest = std::max(deepest, depth(*child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zqv::Result<zqv::docs::XmlElement> root = zqv::docs::parse_xml(bytes);
  if (root && depth(*root) > zqv::docs::kXmlDepth) std::abort();
  (void)zqv::docs::xhtml_body_blocks(bytes);
  return 0;
}
