/*
 * Builds an element tree from expat's callbacks and looks up elements in it by namespace and local
 * name. The reader's state holds the stack of open elements: a start tag pushes, text goes to the
 * top, and an end tag moves the finished element into its parent, or into the root when the stack
 * is empty. Callbacks can't return an error, so they record a problem and stop the parser, and the
 * feeding side turns that into a failed result. Feed comes any number of times, then finish once.
 */
#include "zqv-mail/caldav/xml.hpp"

#include <expat.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zqv::mail::xml {

const Element* Element::child(std::string_view want_ns, std::string_view want_name) const {
  for (const Element& c : children)
    if (c.is(want_ns, want_name)) return &c;
  return nullptr;
}

// The pointers added to the list point into this tree's child vectors, so they hold only while the
// tree lives and isn't changed. Earlier entries of the list are kept.
void Element::find_all(std::string_view want_ns, std::string_view want_name, std::vector<const Element*>& out) const {
  for (const Element& c : children) {
    if (c.is(want_ns, want_name)) out.push_back(&c);
    c.find_all(want_ns, want_name, out);
  }
}

// Namespaced names come from expat as "URI<sep>local"; the separator is a
// character no URI holds.
constexpr char kSeparator = '\x1f';

struct Reader::State {
  XML_Parser parser = nullptr;
  std::vector<Element> open;  // the path from the root to the current element
  std::optional<Element> root;
  std::string problem;
};

namespace {

void stop(Reader::State& s, std::string problem) {
  // The first problem is kept, because expat may still deliver a callback after it was told to
  // stop.
  if (s.problem.empty()) s.problem = std::move(problem);
  XML_StopParser(s.parser, XML_FALSE);
}

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& s = *static_cast<Reader::State*>(data);
  // With 64 elements open, the next start tag fails the document. This also bounds the recursion
  // of find_all and of destroying the tree.
  if (s.open.size() >= kMaxDepth) return stop(s, "the document is nested too deeply");
  Element e;
  std::string_view full(name);
  // A name in a namespace arrives as "DAV:", the separator and "href"; a name in no namespace has
  // no separator and leaves ns empty.
  if (auto cut = full.find(kSeparator); cut != std::string_view::npos) {
    e.ns = std::string(full.substr(0, cut));
    e.name = std::string(full.substr(cut + 1));
  } else {
    e.name = std::string(full);
  }
  s.open.push_back(std::move(e));
}

void on_end(void* data, const XML_Char*) {
  auto& s = *static_cast<Reader::State*>(data);
  if (s.open.empty()) return;
  Element done = std::move(s.open.back());
  s.open.pop_back();
  if (s.open.empty()) s.root = std::move(done);
  else s.open.back().children.push_back(std::move(done));
}

void on_text(void* data, const XML_Char* text, int len) {
  auto& s = *static_cast<Reader::State*>(data);
  // Expat may split one run of text over several calls, so it is appended, never assigned.
  if (!s.open.empty()) s.open.back().text.append(text, static_cast<std::size_t>(len));
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  stop(*static_cast<Reader::State*>(data), "the document has a DOCTYPE");
}

}  // namespace

Reader::Reader() : state_(std::make_unique<State>()) {
  state_->parser = XML_ParserCreateNS("UTF-8", kSeparator);
  if (!state_->parser) return;
  // The callbacks get this raw pointer. The state lives on the heap and stays at one address for
  // as long as the parser does.
  XML_SetUserData(state_->parser, state_.get());
  XML_SetElementHandler(state_->parser, &on_start, &on_end);
  XML_SetCharacterDataHandler(state_->parser, &on_text);
  XML_SetStartDoctypeDeclHandler(state_->parser, &on_doctype);
}

Reader::~Reader() {
  if (state_->parser) XML_ParserFree(state_->parser);
}

namespace {

Result<void> outcome(Reader::State& s, XML_Status status) {
  // The recorded problem goes first: after a stop, expat's own error says only that parsing was
  // aborted.
  if (!s.problem.empty()) return fail(s.problem);
  if (status != XML_STATUS_OK)
    return fail(
        fmt::format("{} at line {}", XML_ErrorString(XML_GetErrorCode(s.parser)), XML_GetCurrentLineNumber(s.parser)));
  return {};
}

}  // namespace

Result<void> Reader::feed(std::string_view bytes) {
  if (!state_->parser) return fail("couldn't start the XML reader");
  while (!bytes.empty()) {
    // XML_Parse takes its length as an int, so long input goes in pieces of at most 1 MiB: 2.5 MiB
    // makes three calls.
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    ZQV_CHECK(outcome(*state_, XML_Parse(state_->parser, bytes.data(), piece, XML_FALSE)));
    bytes.remove_prefix(static_cast<std::size_t>(piece));
  }
  return {};
}

Result<Element> Reader::finish() {
  if (!state_->parser) return fail("couldn't start the XML reader");
  // The final call carries no bytes and only marks the end of the input; a document cut off in the
  // middle fails here, not in feed.
  ZQV_CHECK(outcome(*state_, XML_Parse(state_->parser, "", 0, XML_TRUE)));
  if (!state_->root) return fail("the document has no element");
  // The tree is moved out, so the reader has none left to give a second time.
  return std::move(*state_->root);
}

Result<Element> parse(std::string_view document) {
  Reader reader;
  ZQV_CHECK(reader.feed(document));
  return reader.finish();
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace zqv::mail::xml
