#pragma once
// A page from the web as a parsed tree, its nesting bounded first.

#include <cstddef>
#include <memory>
#include <string_view>

#include "zqv-core/html/tree.hpp"

namespace zqv::web {

// Pages nest far less than this; deeper input is cut before parsing.
inline constexpr std::size_t kMaxPageNesting = 400;

// The page up to where its elements nest deeper than `kMaxPageNesting`,
// parsed: the parser's time and memory grow with the square of the nesting
// and gumbo frees a tree of its own recursively, so a page's depth is never
// left to its author. None when even the cut page parses too deep.
std::unique_ptr<html::Tree> parse_page(std::string_view html);

}  // namespace zqv::web
