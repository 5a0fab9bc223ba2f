// Reading DuckDuckGo's HTML results page: result blocks, their links
// (unwrapped from DuckDuckGo's redirect), titles and snippets.

#include <gumbo.h>

#include <memory>
#include <vector>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-web/detail/page_tree.hpp"
#include "zqv-web/detail/search.hpp"

namespace zqv::web {
namespace {

// The view points into the parsed tree, so it must not outlive it. A missing attribute and an
// empty one look the same here; has_attribute tells them apart.
std::string_view attribute_text(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? std::string_view(a->value) : std::string_view();
}

bool has_attribute(const GumboNode* node, const char* name) {
  return gumbo_get_attribute(&node->v.element.attributes, name) != nullptr;
}

// Compares whole words of the class list, so "result" doesn't match "result--ad" or "result__a".
bool has_class(const GumboNode* node, std::string_view wanted) {
  const std::string_view classes = attribute_text(node, "class");
  std::size_t pos = 0;
  while (pos < classes.size()) {
    const std::size_t start = classes.find_first_not_of(" \t\n\f\r", pos);
    if (start == std::string_view::npos) break;
    // After the last word find_first_of gives npos, which the minimum turns into the end of the
    // list.
    const std::size_t end = std::min(classes.find_first_of(" \t\n\f\r", start), classes.size());
    if (classes.substr(start, end - start) == wanted) return true;
    pos = end;
  }
  return false;
}

bool is_element_node(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT; }

// Every element below `root` in document order, without recursion: pages
// nest deep.
template <class F>
void for_each_element(const GumboNode* root, F&& visit) {
  std::vector<const GumboNode*> stack;
  auto push_children = [&](const GumboNode* node) {
    const GumboVector& children = node->v.element.children;
    // Pushed last to first, so the first child is popped first and the hits keep the page's order.
    for (unsigned i = children.length; i-- > 0;) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      // Gumbo gives template elements a node type of their own but keeps their children in the
      // same `v.element` member.
      if (is_element_node(child) || child->type == GUMBO_NODE_TEMPLATE) stack.push_back(child);
    }
  };
  push_children(root);
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // False ends the whole walk, not just this branch; first_below relies on that to stop at its
    // first match.
    if (!visit(node)) return;
    push_children(node);
  }
}

// Null when nothing below `root` matches; `root` itself isn't tested.
template <class Match>
const GumboNode* first_below(const GumboNode* root, Match&& match) {
  const GumboNode* found = nullptr;
  for_each_element(root, [&](const GumboNode* node) {
    if (match(node)) found = node;
    return found == nullptr;
  });
  return found;
}

// Joins the text nodes with nothing between them, white space included, so callers collapse the
// result before using it.
std::string text_below(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
    } else if (is_element_node(node) || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node->v.element.children;
      for (unsigned i = children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
  }
  return out;
}

// The address a result link leads to: DuckDuckGo's own links are unwrapped
// from "uddg"; advertisements ("/y.js") and links without it give none.
std::optional<std::string> hit_address(std::string href, std::string_view domain) {
  if (href.starts_with("//")) href = "https:" + href;
  Result<url::Url> parsed = url::parse(href);
  if (!parsed) return std::nullopt;
  const auto* host = std::get_if<url::Domain>(&parsed->host);
  // The added dot lets subdomains in but keeps out a longer name that merely ends in the same
  // letters. A host that is an IP address never counts as the domain's own.
  const bool own = host && (host->name == domain || host->name.ends_with("." + std::string(domain)));
  if (!own) return href;
  const std::string_view rest = parsed->rest;
  const std::size_t query_at = rest.find('?');
  const std::size_t fragment_at = rest.find('#');
  // npos is the largest size there is, so the minimum picks the earlier mark or, with neither
  // present, the whole rest.
  const std::string_view path = rest.substr(0, std::min(query_at, fragment_at));
  if (path == "/y.js") return std::nullopt;
  // A '?' after the '#' belongs to the fragment, so such a link has no query to look in.
  if (query_at == std::string_view::npos || (fragment_at != std::string_view::npos && fragment_at < query_at))
    return std::nullopt;
  std::string_view query = rest.substr(
      query_at + 1, fragment_at == std::string_view::npos ? std::string_view::npos : fragment_at - query_at - 1);
  // Takes one pair at a time: with "x=1&uddg=a%2Fb" the first round drops "x=1" and the second
  // returns "a/b". The first "uddg" wins.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (url::form_decode(pair.substr(0, eq)) == "uddg")
      return eq == std::string_view::npos ? std::string() : url::form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

// The hits hold their own copies of the text, so the tree may go when this returns. A page that
// can't be parsed gives an empty list, as does one without results.
std::vector<SearchHit> parse_duckduckgo_results(std::string_view page, std::string_view domain) {
  std::vector<SearchHit> hits;
  const std::unique_ptr<html::Tree> document = parse_page(page);
  if (!document) return hits;
  for_each_element(document->root(), [&](const GumboNode* block) {
    // True means "go on" to for_each_element, so a skipped block doesn't end the walk. A div with
    // both classes is visited once and gives one hit.
    if (block->v.element.tag != GUMBO_TAG_DIV || !(has_class(block, "result") || has_class(block, "web-result")))
      return true;
    if (has_class(block, "result--ad")) return true;
    const GumboNode* link = first_below(
        block, [](const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_A && has_class(n, "result__a"); });
    if (!link || !has_attribute(link, "href")) return true;
    std::optional<std::string> address = hit_address(std::string(attribute_text(link, "href")), domain);
    if (!address) return true;
    const std::string title = text::collapsed_white_space(text_below(link));
    if (title.empty()) return true;
    const GumboNode* snippet = first_below(block, [](const GumboNode* n) { return has_class(n, "result__snippet"); });
    // A missing snippet leaves the hit in place with an empty one; a missing title or address
    // drops it above.
    hits.push_back(
        {title, std::move(*address), snippet ? text::collapsed_white_space(text_below(snippet)) : std::string()});
    return true;
  });
  return hits;
}

}  // namespace zqv::web
