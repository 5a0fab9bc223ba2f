/*
 * Parses HTML with Gumbo into memory that the Tree owns, and gives small helpers for reading the
 * nodes. During parse, Gumbo's allocations go through Tree::allocate into a list of chunks, which
 * the destructor frees in one go, so node pointers are valid only while the Tree lives. parse
 * turns down trees that are too deep, and nesting_bounded_length can find, before parsing, where a
 * text starts to nest too deeply.
 */
#include "zqv-core/html/tree.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zqv::html {

namespace {

constexpr std::size_t kChunkBytes = 256 << 10;
constexpr std::size_t kAlign = alignof(std::max_align_t);

}  // namespace

// Hands out the next free bytes of the head chunk and starts a new chunk when they don't suffice.
// Gumbo passes the Tree back as `self`, from options.userdata. Failure is a null return.
void* Tree::allocate(void* self, size_t size) {
  Chunk*& head = static_cast<Tree*>(self)->chunks_;
  // Rounds up to a multiple of kAlign, so that the next block starts aligned too: with 16, a
  // request for 20 bytes takes 32.
  const std::size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
  if (!head || head->size - head->used < rounded) {
    // A block bigger than a chunk gets one of its own, behind the current
    // one, so the room left in that is still used.
    const std::size_t room = std::max(kChunkBytes, rounded);
    auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + room));
    if (!chunk) return nullptr;
    // Only when there is a head to stay behind. A first block this big becomes the head itself and
    // takes all of its room below.
    if (head && rounded > kChunkBytes) {
      *chunk = Chunk{head->next, room, rounded};
      head->next = chunk;
      return chunk + 1;
    }
    *chunk = Chunk{head, room, 0};
    head = chunk;
  }
  void* block = reinterpret_cast<char*>(head + 1) + head->used;
  head->used += rounded;
  return block;
}

// Blocks go back with their chunks when the tree is dropped.
void Tree::release(void*, void*) {}

Tree::~Tree() {
  // The tree is dropped with the chunks, without gumbo_destroy_output.
  for (Chunk* chunk = chunks_; chunk;) {
    // Read before the free, since the link lives in the chunk itself.
    Chunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
}

std::unique_ptr<Tree> Tree::parse(std::string_view html) {
  // The Tree owns the chunks from the first allocation on, so the early returns below free
  // whatever was parsed so far.
  std::unique_ptr<Tree> tree(new Tree());
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Tree::allocate;
  options.deallocator = &Tree::release;
  options.userdata = tree.get();
  options.max_errors = 0;
  // Gumbo's original-text pieces point into `html`, so it must outlive any use of them.
  tree->output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!tree->output_) return nullptr;

  // Walks with a stack of its own instead of recursion, so a deeply nested page can't exhaust the
  // call stack. The document has depth 0 and the html element 1.
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{tree->output_->document, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxTreeDepth) return nullptr;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) children = &node->v.element.children;
    if (!children) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
    }
  }
  return tree;
}

// Looks only at the root's direct children and falls back to the root when none is a body, as on a
// frameset page.
const GumboNode* Tree::body() const {
  const GumboNode* root = output_->root;
  const GumboVector& children = root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return root;
}

// Scans the text for tags without parsing it and returns the offset of the first opening tag that
// goes past max_depth, else the full length. With max_depth 2, "<div><b><i>x" returns 8, the start
// of "<i>". The count is rough: closing tags aren't matched by name, and a "<b>" inside an
// attribute value counts as well.
std::size_t nesting_bounded_length(std::string_view html, std::size_t max_depth) {
  // Tags with no closing tag, or one that is often left out. Counting them would make a long run
  // of siblings such as "<br><br><br>" look like deep nesting.
  static constexpr std::string_view kNotNesting[] = {
      "area", "base", "br", "col", "embed", "hr",     "img", "input", "link", "meta",  "param", "source", "track",
      "wbr",  "p",    "li", "dt",  "dd",    "option", "tr",  "td",    "th",   "tbody", "thead", "tfoot",  "!"};
  std::size_t depth = 0;
  for (std::size_t pos = html.find('<'); pos != std::string_view::npos; pos = html.find('<', pos + 1)) {
    std::size_t at = pos + 1;
    const bool closing = at < html.size() && html[at] == '/';
    if (closing) ++at;
    std::size_t end = at;
    while (end < html.size() && ((html[end] >= 'a' && html[end] <= 'z') || (html[end] >= 'A' && html[end] <= 'Z') ||
                                 (html[end] >= '0' && html[end] <= '9') || html[end] == '!'))
      ++end;
    // A "<" with no name after it, as in "a < b", is plain text.
    if (end == at) continue;
    std::string name(html.substr(at, end - at));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Skips comments and the doctype, whose name reads as "!doctype" here.
    if (name.starts_with('!')) continue;
    bool counts = true;
    for (std::string_view skip : kNotNesting)
      if (name == skip) counts = false;
    if (!counts) continue;
    if (closing) {
      // A stray closing tag at depth 0 is ignored; the unsigned count would wrap round to a huge
      // value.
      if (depth > 0) --depth;
    } else if (++depth > max_depth) {
      return pos;
    }
  }
  return html.size();
}

// Empty for text, comments and the document as well. The name is a static string of Gumbo's, so
// the view doesn't depend on the tree.
std::string_view tag_name(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboElement& e = node->v.element;
  // Unknown tags are on no list of ours: they go by no name.
  return e.tag == GUMBO_TAG_UNKNOWN ? std::string_view() : std::string_view(gumbo_normalized_tagname(e.tag));
}

// The namespace matters because SVG and MathML elements can share a tag with an HTML one, such as
// "a" or "title".
bool is_html_element(const GumboNode* node) {
  return (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// Gumbo gives <template> a node type of its own, though its data is in v.element too.
bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE; }

// Null for nodes that can't have children, such as text and comments.
const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (is_element(node)) return &node->v.element.children;
  return nullptr;
}

// `node` must be an element or template, since v is a union and this reads v.element unchecked.
// Names are compared exactly, case included.
const GumboAttribute* attribute(const GumboNode* node, std::string_view name) {
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return a;
  }
  return nullptr;
}

}  // namespace zqv::html
