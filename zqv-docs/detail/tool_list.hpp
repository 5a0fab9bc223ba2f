#pragma once
// The four tools that the documents role announces, and how their
// arguments are read: leniently, so that a number given as a string (or the
// other way round) is still understood.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::docs {

json::Value document_tools();
json::Value tool_annotations(std::string_view title);

std::optional<std::string> arg_text(const json::Value& arguments, std::string_view name);
std::optional<std::uint64_t> arg_u64(const json::Value& arguments, std::string_view name);

}  // namespace zqv::docs
