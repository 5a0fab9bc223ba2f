#pragma once
// The standard reason phrases of the HTTP statuses this program reports.

#include <string>

namespace zqv::http {

// "Not Found" for 404 and so on; empty for a status without a known phrase.
std::string reason_phrase(int status);

// "404 Not Found"; a status without a known phrase gives "<unknown status code>".
std::string status_text(int status);

// As status_text, but the number stays: "599 <unknown status code>".
std::string numbered_status_text(int status);

}  // namespace zqv::http
