#pragma once
// The rules for following a redirect: where the next hop goes, which method
// and body it keeps, and which headers may travel with it.

#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/request.hpp"

namespace zqv::http {

// 301, 302, 303, 307 and 308; other 3xx answers are final.
bool is_followed_redirect(int status);

// `reference` (absolute or relative) resolved against `base`; only http and
// https results are accepted.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// Same scheme, host and port (default ports filled in).
Result<bool> same_origin(std::string_view a, std::string_view b);

// The request for the hop after `current` was answered with `status` and
// `location`. 303 (and 301/302 to a POST) turns the request into a bodiless
// GET; 307 and 308 keep method and body. Leaving the origin drops every
// sensitive header.
Result<Request> redirected_request(const Request& current, int status, std::string_view location);

}  // namespace zqv::http
