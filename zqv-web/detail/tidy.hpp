#pragma once
// The last step page text takes before it is measured, cached and shown:
// invisible characters, needless escapes, empty links, tracking parameters,
// trailing blanks, runs of blank lines and repeated lines go; fenced code and
// table rows stay as they are.

#include <string>
#include <string_view>

namespace zqv::web {

std::string tidy_markdown(std::string_view text);

}  // namespace zqv::web
