#pragma once
// The rules for requests the hub's own clients (the chat router and the
// scheduler) send to the app-server. Nobody typed these requests at the
// computer, so they are held to a fixed list of methods and params: input of
// text and data-URL images only, a sandbox and an approval policy stated on
// every start, tool servers that may only ask more or be switched off, and
// outside text marked untrusted. `RequestLimits` widens the rules for the
// scheduler.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"

namespace zqv::hub {

// Put before a refusal wherever one is written out.
inline constexpr std::string_view kHubPolicyPrefix = "hub policy: ";

struct RequestLimits {
  // Folders that "thread/start" and "thread/resume" may name as "cwd".
  std::vector<std::string> writable;
  // Allows the read-only sandbox on "turn/start" and the approval policy "never".
  bool unattended = false;
  // Allows the danger-full-access sandbox.
  bool full_access = false;
  // Allows the approval mode "approve" in "config".
  bool from_task = false;
};

// Nothing when the request may be sent; otherwise the refusal text. `params`
// is null when the request has none.
std::optional<std::string> check_hub_request(std::string_view method, const json::Value& params,
                                             const RequestLimits& limits);

}  // namespace zqv::hub
