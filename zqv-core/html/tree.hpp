#pragma once
// A parsed HTML document (gumbo). Gumbo frees its tree
// recursively, which a deep tree would take beyond a worker's stack, so its
// memory comes from here and is released wholesale, never by walking the tree.
// Every walk of ours over the tree is iterative.

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zqv::html {

// Deeper parsed trees are refused whatever the source looked like.
inline constexpr std::size_t kMaxTreeDepth = 512;

class Tree {
 public:
  // Absent when the parsed tree is deeper than kMaxTreeDepth.
  static std::unique_ptr<Tree> parse(std::string_view html);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const GumboNode* root() const { return output_->root; }
  // The <body> element, or the root when there is none.
  const GumboNode* body() const;

 private:
  Tree() = default;
  static void* allocate(void* self, size_t size);
  static void release(void* self, void* ptr);
  // Gumbo's memory comes from chunks handed out front to back and dropped
  // all at once with the tree: a parse makes and drops a great many small
  // blocks, and malloc's work on each was a good part of its time. What
  // gumbo drops along the way stays taken until the tree goes; that is of
  // the order of the tree itself.
  struct alignas(std::max_align_t) Chunk {
    Chunk* next;
    std::size_t size;  // bytes after this header
    std::size_t used;
  };
  Chunk* chunks_ = nullptr;
  GumboOutput* output_ = nullptr;
};

// The length of the part of `html` whose elements nest at most `max_depth`
// deep, judged from the tags alone (void elements and those the parser
// closes by itself don't count). The parser's work grows with the square of
// the nesting, so text from outside is cut there before parsing.
std::size_t nesting_bounded_length(std::string_view html, std::size_t max_depth);

// The element's lower-case tag name; "" for text, comments and unknown tags.
std::string_view tag_name(const GumboNode* node);
bool is_html_element(const GumboNode* node);
// An element or template of any namespace.
bool is_element(const GumboNode* node);
// The children of a document, element or template; none for other nodes.
const GumboVector* children_of(const GumboNode* node);
const GumboAttribute* attribute(const GumboNode* node, std::string_view name);

}  // namespace zqv::html
