#pragma once
// The "--documents" role: an MCP server on standard input and output with
// the four document tools.

#include <chrono>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"
#include "zqv-docs/handlers.hpp"

namespace zqv::docs {

// 0 at the end of input, 1 when reading or writing fails. Each call's reader
// is stopped at `call_time_limit`.
int docs_main(std::chrono::milliseconds call_time_limit = kCallTimeLimit);

// The file name a call's log line shows: what follows the last "/" or "\"
// of "path"; empty when there is none.
std::string logged_file_name(const json::Value& arguments);

}  // namespace zqv::docs
