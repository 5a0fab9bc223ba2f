#pragma once
// HTML to Markdown over a parsed gumbo tree, and the cleaning rules that
// decide which elements never carry readable text. Every walk is iterative,
// so a deeply nested page can't exhaust the stack.

#include <functional>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace zqv::web {

// True for an element the cleaning drops with its content: scripts (ld+json
// data aside), styles, embedded media, images, hidden elements and, with
// `strip_chrome`, navigation, headers, footers, forms and dialogs.
bool cleaned_away(const GumboNode* node, bool strip_chrome);

// True for the elements the converter skips with their content: script,
// style, noscript, svg, iframe, template, head.
bool skipped_by_converter(const GumboNode* node);

using NodeFilter = std::function<bool(const GumboNode*)>;

// The Markdown of `root` and what it holds, leaving out every node for which
// `drop` is true. Raw: not tidied.
std::string markdown_of(const GumboNode* root, const NodeFilter& drop);

// The text of `node` with white space collapsed.
std::string text_of(const GumboNode* node);

bool has_hidden_style(std::string_view style);

}  // namespace zqv::web
