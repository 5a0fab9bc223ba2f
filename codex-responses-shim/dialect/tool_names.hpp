#pragma once
// ToolNameTable: what the shim's normalization did to tool names for one
// request (namespaced tools flattened, freeform tools offered as functions,
// argument keys renamed), so the reply can be turned back into the agent's
// own terms.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex-responses-shim/dialect/item_text.hpp"

namespace zqv::shim {

// A tool as the agent names it. No namespace for plain tools.
struct AgentToolName {
  std::optional<std::string> ns;
  std::string name;
  bool operator==(const AgentToolName&) const = default;
};

class ToolNameTable {
 public:
  // The flat name of (namespace, name), registering it on first use. Plain
  // tools (namespace "" or "functions") keep their name; a namespace ending
  // in "-", "." or "_" is joined directly, others with "__"; clashes get
  // "_2", "_3", ... after the base name.
  std::string flatten(std::string_view ns, std::string_view name);

  // The namespace (when there is a real one) and name a flat name stands
  // for; an unknown flat name stands for itself.
  AgentToolName agent_name(std::string_view flat) const;

  // (namespace, name) only for a flat name registered with a real namespace.
  std::optional<std::pair<std::string, std::string>> unflatten(std::string_view flat) const;

  void add_converted_custom(std::string flat);
  bool is_converted_custom(std::string_view flat) const;

  void add_argument_rename(std::string_view flat, std::string from, std::string to);
  // The renames of a flat name in registration order (empty when none).
  std::span<const KeyRename> renames_for(std::string_view flat) const;

  // True when the table holds no flattened name, converted tool or rename.
  bool empty() const { return tools_.empty() && converted_custom_.empty() && argument_renames_.empty(); }

 private:
  using Pair = std::pair<std::string, std::string>;
  std::map<std::string, Pair, std::less<>> tools_;  // flat -> (namespace, name)
  std::map<Pair, std::string> flat_names_;          // (namespace, name) -> flat
  std::set<std::string, std::less<>> converted_custom_;
  std::map<std::string, std::vector<KeyRename>, std::less<>> argument_renames_;
};

}  // namespace zqv::shim
