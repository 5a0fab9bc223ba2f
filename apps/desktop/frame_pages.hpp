#pragma once
// The two host pages served on the "zqvframe" scheme. Each receives untrusted
// HTML from the front end by postMessage and replaces itself with it.

#include <string_view>

namespace zqv::desktop {

// For pages the agent made. Carries its policy in the page as well.
extern const std::string_view kHtmlFramePage;

// For one mail message. "<!--csp-->" marks where a policy element could go;
// the handler removes it, as the policy travels in the response header.
extern const std::string_view kMailFramePage;

}  // namespace zqv::desktop
