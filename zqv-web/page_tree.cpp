#include "zqv-web/detail/page_tree.hpp"

namespace zqv::web {

std::unique_ptr<html::Tree> parse_page(std::string_view html) {
  return html::Tree::parse(html.substr(0, html::nesting_bounded_length(html, kMaxPageNesting)));
}

}  // namespace zqv::web
