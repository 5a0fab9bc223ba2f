#pragma once
// The CSS inliner: the rules of a document's own <style> elements applied to
// the elements they select, as style-attribute declarations. It handles
// type, class, id and universal selectors, compounds of them and the
// descendant and child combinators; rules with other selectors, and
// at-rules, are left out. Nothing is loaded from elsewhere.

#include <string>
#include <unordered_map>

#include "zqv-mail/detail/html_tree.hpp"

namespace zqv::mail::html {

// For each element a rule selects: the declarations to put before its own
// style attribute, in cascade order.
using InlinedStyles = std::unordered_map<const GumboNode*, std::string>;

InlinedStyles inline_styles(const Tree& tree);

// CSS without its comments; an unclosed "/*" takes the rest of the text.
std::string strip_css_comments(std::string_view css);

}  // namespace zqv::mail::html
