#include "zqv-core/html/tree.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zqv::html {

void* Tree::allocate(void* self, size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) static_cast<Tree*>(self)->blocks_.insert(p);
  return p;
}

void Tree::release(void* self, void* ptr) {
  if (!ptr) return;
  static_cast<Tree*>(self)->blocks_.erase(ptr);
  std::free(ptr);
}

Tree::~Tree() {
  // The tree is dropped with the blocks, without gumbo_destroy_output.
  for (void* p : blocks_) std::free(p);
}

std::unique_ptr<Tree> Tree::parse(std::string_view html) {
  std::unique_ptr<Tree> tree(new Tree());
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Tree::allocate;
  options.deallocator = &Tree::release;
  options.userdata = tree.get();
  options.max_errors = 0;
  tree->output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!tree->output_) return nullptr;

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

const GumboNode* Tree::body() const {
  const GumboNode* root = output_->root;
  const GumboVector& children = root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return root;
}

std::string_view tag_name(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboElement& e = node->v.element;
  // Unknown tags are on no list of ours: they go by no name.
  return e.tag == GUMBO_TAG_UNKNOWN ? std::string_view() : std::string_view(gumbo_normalized_tagname(e.tag));
}

bool is_html_element(const GumboNode* node) {
  return (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

const GumboAttribute* attribute(const GumboNode* node, std::string_view name) {
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return a;
  }
  return nullptr;
}

}  // namespace zqv::html
