#pragma once
// "zqv-model-catalog.json": what the agent knows of each model it may use
// (context size, image input, reasoning levels) and its base instructions.
// Every entry is a copy of one built-in model-family template with the
// model's own values set.

#include <string>

#include "zqv-core/json/value.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home {

// The built-in template: a JSON object of 40 keys.
json::Value model_family_template();
// The built-in template didn't read: a defect of the build; stops the program.
[[noreturn]] void stop_on_template_defect();

json::Value catalog_entry_from_template(const json::Value& family_template, const AgentCatalogEntry& model,
                                        const CodexHomeInput& input);

// {"models": [one entry per model, in list order]}.
json::Value build_model_catalog(const CodexHomeInput& input);

// Two-space indented, keys in byte order at every level, no final line feed.
std::string print_model_catalog(const json::Value& catalog);

}  // namespace zqv::runtime::home
