#pragma once
// The "--documents" role: an MCP server on standard input and output with
// the four document tools.

#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::docs {

// 0 at the end of input, 1 when reading or writing fails.
int docs_main();

// The file name a call's log line shows: what follows the last "/" or "\"
// of "path"; empty when there is none.
std::string logged_file_name(const json::Value& arguments);

}  // namespace zqv::docs
