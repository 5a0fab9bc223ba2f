#pragma once
// The one family of paths a model service the user added may be sent
// through the passthrough: "/v1/responses/…". The check is made on the path
// the service will see, not on the path as the agent wrote it, since HTTP
// clients and servers resolve "..", "%2e" and doubled slashes on their way.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::shim {

// `target` (path and query, as received) in a form that leaves nothing to
// resolve: "\" read as "/", runs of "/" as one, "." and ".." segments (also
// written "%2e", or with ";parameters") resolved. None when that path isn't
// under "/v1/responses/", or when the path holds what a service might read
// as a separator later: an encoded "/" or "\" ("%2f", "%5c"), or a "#".
std::optional<std::string> service_forward_target(std::string_view target);

}  // namespace zqv::shim
