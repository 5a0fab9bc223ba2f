#pragma once
// What a thread's "config" says of the agent's tool servers, in the terms
// that decide how a turn may use them: which servers are off, and the
// approval mode of each other one that the config names. Two configs that
// say the same in other words read the same; keys that say nothing of a
// server being off or of its approval mode are not read.
//
// The agent gives a thread one configuration, however many of the hub's
// clients hold it. `combined_config` makes that one out of what each holder
// asked for, so that no holder's tools ask less than it asked.

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// One tool server in a thread's configuration.
struct ServerSetting {
  bool off = false;
  // "approve", "prompt", ...; empty: as the agent's configuration says. Not
  // kept for a server that is off.
  std::string approval;
  friend bool operator==(const ServerSetting&, const ServerSetting&) = default;
};

struct ThreadConfig {
  // Only the servers the config says something of.
  std::map<std::string, ServerSetting> servers;

  // A request's "config" member ("mcp_servers.<name>.enabled": false,
  // "mcp_servers.<name>.default_tools_approval_mode": mode); a missing or
  // malformed one reads as empty, the agent's own configuration.
  static ThreadConfig read(const json::Value& config);
  // The "config" member that says this.
  json::Value to_json() const;

  friend bool operator==(const ThreadConfig&, const ThreadConfig&) = default;
};

// The stricter of two approval modes: "prompt" asks before every call and
// "approve" never does; a pair it can't order (the agent's own mode, which
// is unknown here, beside any mode but those two) gives "prompt".
std::string_view stricter_approval(std::string_view a, std::string_view b);

// What one holder of a thread asked for. `current` is false once the
// conversation's permissions changed since the holder asked: which servers
// it switched off then no longer counts, but its approvals still do.
struct ConfigWish {
  ThreadConfig config;
  bool current = true;
};

// The one configuration for a thread that `wishes` share: a server is off
// when a current wish has it off; otherwise it gets the strictest approval
// mode any wish gives it (a wish that doesn't name it asks for the agent's
// own).
ThreadConfig combined_config(std::span<const ConfigWish> wishes);

}  // namespace zqv::hub
