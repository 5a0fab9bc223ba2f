#pragma once
// A small element tree read with expat, namespace-aware: each element has its
// namespace URI and local name, its text and its children. Documents with a
// DOCTYPE are refused, so no entity of the server's can expand.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::mail::xml {

inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCaldav = "urn:ietf:params:xml:ns:caldav";

struct Element {
  std::string ns;
  std::string name;
  std::string text;  // the character data directly inside, concatenated
  std::vector<Element> children;

  bool is(std::string_view want_ns, std::string_view want_name) const { return ns == want_ns && name == want_name; }
  // The first child of that name, or null.
  const Element* child(std::string_view want_ns, std::string_view want_name) const;
  // Every descendant of that name, in document order (the element itself excluded).
  void find_all(std::string_view want_ns, std::string_view want_name, std::vector<const Element*>& out) const;
};

// Elements nested deeper than this fail the document.
inline constexpr std::size_t kMaxDepth = 64;

// Reads a whole document fed in pieces.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<void> feed(std::string_view bytes);
  Result<Element> finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

Result<Element> parse(std::string_view document);

// Text with the five XML characters escaped, for element content.
std::string escape(std::string_view text);

}  // namespace zqv::mail::xml
