#pragma once
// ASCII-only lower case: the web role's comparisons of header values, host
// names and page markers are ASCII by definition.

#include "zqv-core/text/ascii.hpp"

namespace zqv::web {

using text::ascii_lower;

}  // namespace zqv::web
