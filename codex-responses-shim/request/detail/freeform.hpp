#pragma once
// Freeform ("custom") tools offered as functions with one string argument,
// and ASCII aliases for parameter names that models can't write.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/tool_names.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// The function that stands for a freeform tool: named `name`, described by
// the tool's description plus its grammar, taking {"input": string}. The
// name is recorded in `table` so the model's calls become custom calls again.
json::Value freeform_tool_to_function(const json::Value& tool, std::string name, ToolNameTable& table);

// Renames the tool's parameters whose names hold bytes outside ASCII to
// "p<n>_<ascii letters>" (or "p<n>"), in its schema and its "required" list,
// and records each (alias, original) pair under the tool's name. Tools
// without a text "name" or an object "parameters"."properties" are left
// alone. Returns the number of aliases made.
std::uint64_t alias_parameters(json::Value& tool, ToolNameTable& table);

// (alias, original) pairs turned around, in the same order.
std::vector<KeyRename> swap_alias_pairs(std::span<const KeyRename> pairs);

}  // namespace zqv::shim
