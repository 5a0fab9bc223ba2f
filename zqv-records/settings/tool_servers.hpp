#pragma once
// The records of the settings pages for the agent's MCP tool servers and
// skills: what the front end sends to save a server or a skill, and the rows
// the runtime shows.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// A tool server started as a local program, spoken to over its standard
// input and output...
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};
inline json::Fields<StdioTransport> describe(json::Tag<StdioTransport>) {
  return json::Fields<StdioTransport>("Stdio")
      .req("command", &StdioTransport::command, json::holds(json::TextKind::line))
      .req("args", &StdioTransport::args, json::holds(json::TextKind::line));
}

// ...or reached at an address.
struct HttpTransport {
  std::string url;
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};
inline json::Fields<HttpTransport> describe(json::Tag<HttpTransport>) {
  return json::Fields<HttpTransport>("Http").req("url", &HttpTransport::url, json::holds(json::TextKind::line));
}

using Transport = std::variant<StdioTransport, HttpTransport>;
inline json::Tagged<Transport> describe(json::Tag<Transport>) {
  return json::Tagged<Transport>("Transport", "kind").variant<StdioTransport>("stdio").variant<HttpTransport>("http");
}

// The argument of "saveMcpServer": a server the user adds or edits. An env
// value of none keeps what the stored entry already has under that name.
struct McpServerInput {
  std::string name;
  Transport transport;
  std::map<std::string, std::optional<std::string>> env;
  bool enabled = true;
  friend bool operator==(const McpServerInput&, const McpServerInput&) = default;
};
inline json::Fields<McpServerInput> describe(json::Tag<McpServerInput>) {
  return json::Fields<McpServerInput>("McpServerInput")
      .req("name", &McpServerInput::name, json::holds(json::TextKind::name))
      .req("transport", &McpServerInput::transport)
      .def("env", &McpServerInput::env, json::holds(json::TextKind::line))
      .def("enabled", &McpServerInput::enabled);
}

// One entry of the agent's MCP server table as the settings page shows it.
// The values of its environment variables never leave the back end.
struct McpServerView {
  std::string name;
  Transport transport;
  std::vector<std::string> env_keys;
  bool enabled = true;
  std::map<std::string, std::string> tool_approvals;  // tool name -> its own approval mode
  bool builtin = false;
  bool marketplace = false;
  friend bool operator==(const McpServerView&, const McpServerView&) = default;
};
inline json::Fields<McpServerView> describe(json::Tag<McpServerView>) {
  return json::Fields<McpServerView>("McpServerView")
      .req("name", &McpServerView::name)
      .req("transport", &McpServerView::transport)
      .req("envKeys", &McpServerView::env_keys)
      .req("enabled", &McpServerView::enabled)
      .req("toolApprovals", &McpServerView::tool_approvals)
      .req("builtin", &McpServerView::builtin)
      .req("marketplace", &McpServerView::marketplace);
}

// True for the six built-in tool roles, compared whole and case-sensitively.
bool is_builtin_server(std::string_view name);
// True for the servers installed from the Marketplace: their names begin
// with "zq-" followed by the add-on's id.
bool is_marketplace_server(std::string_view name);

// A skill as the user writes it; the folder code checks the name.
struct Skill {
  std::string name;
  std::string description;  // when the agent should use it
  std::string body;         // the steps it follows
  friend bool operator==(const Skill&, const Skill&) = default;
};
inline json::Fields<Skill> describe(json::Tag<Skill>) {
  return json::Fields<Skill>("Skill")
      .req("name", &Skill::name, json::holds(json::TextKind::name))
      .req("description", &Skill::description, json::holds(json::TextKind::text))
      .req("body", &Skill::body, json::holds(json::TextKind::body));
}

}  // namespace zqv::runtime
