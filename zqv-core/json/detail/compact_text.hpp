#pragma once
// A whole JSON value as compact text, appended to a string. The text
// writers' `value` and `to_compact` use it; its bytes are theirs.

#include <string>

#include "zqv-core/json/value.hpp"

namespace zqv::json {

void append_compact(std::string& out, const Value& value);

}  // namespace zqv::json
