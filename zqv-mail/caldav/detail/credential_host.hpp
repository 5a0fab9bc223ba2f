#pragma once
// Where an account's calendar credentials may go: only over https, and only
// to the host of the calendar address or to a host of the same registrable
// domain (the public suffix list decides what that is, so a provider's
// partition hosts stay reachable while a stranger's host does not).

#include <string_view>

#include "zqv-core/url/url.hpp"

namespace zqv::mail {

// The registrable domain of a host name ("example.co.uk" for
// "p12.caldav.example.co.uk"); empty for a public suffix itself, an IP
// address or a name the list can't place.
std::string registrable_domain(std::string_view host);

// Whether a request to `target` (an absolute URL) may carry the credentials
// of the calendar address `home`.
bool credentials_may_go_to(const url::Url& home, std::string_view target);

}  // namespace zqv::mail
