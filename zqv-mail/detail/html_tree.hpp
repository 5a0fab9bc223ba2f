#pragma once
// The shared parsed HTML tree, under the names the mail renderer uses.

#include "zqv-core/html/tree.hpp"

namespace zqv::mail::html {

using zqv::html::attribute;
using zqv::html::children_of;
using zqv::html::is_html_element;
using zqv::html::kMaxTreeDepth;
using zqv::html::tag_name;
using zqv::html::Tree;

}  // namespace zqv::mail::html
