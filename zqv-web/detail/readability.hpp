#pragma once
// Two finders of a page's main content over a parsed tree. The article
// finder scores paragraphs and credits their parents (the Readability way);
// the boilerplate finder takes the element the page marks as its main
// content, else the block densest in running text.

#include <optional>
#include <string>
#include <vector>

#include <gumbo.h>

#include "zqv-web/detail/html_markdown.hpp"

namespace zqv::web {

struct FoundContent {
  const GumboNode* root = nullptr;
  // Children of `root`'s parent taken along with it, in document order;
  // empty: `root` alone.
  std::vector<const GumboNode*> parts;
  std::string title;
};

// Nodes the finders must ignore (the cleaning rules) are given by `dropped`.
std::optional<FoundContent> find_article(const GumboNode* document, const NodeFilter& dropped);
std::optional<FoundContent> find_main_block(const GumboNode* document, const NodeFilter& dropped);

}  // namespace zqv::web
