#pragma once
// The "zqvframe" scheme: serves the two host pages in which the front end
// shows untrusted HTML (agent-made pages under "/", mail messages under
// "/mail…"), each under a strict content security policy.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-shell/scheme.hpp"

namespace zqv::desktop {

// Any request to the scheme: "/mail…" paths go to the mail page.
shell::SchemeResponse frame_scheme_response(const shell::SchemeRequest& request);

// `path` is the address's path without its query.
shell::SchemeResponse html_frame_response(std::string_view method, std::string_view path);
shell::SchemeResponse mail_frame_response(std::string_view method, std::string_view path);

// Base64 SHA-256 of the mail page's script, for its "script-src" hash.
const std::string& mail_frame_script_hash();

// The same digest for any page: the text between its first "<script>" and the
// first "</script>" after CR LF pairs were made LF; nothing without them.
std::optional<std::string> frame_script_hash(std::string_view page);

}  // namespace zqv::desktop
