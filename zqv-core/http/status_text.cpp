/*
 * Maps an HTTP status to its reason phrase and builds display texts from it. Both text functions
 * take an empty phrase as the sign of an unknown status, so a case added to the switch reaches
 * them as well.
 */
#include "zqv-core/http/status_text.hpp"

namespace zqv::http {

std::string reason_phrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string status_text(int status) {
  // Tested here because numbered_status_text would keep the number in front of the placeholder.
  if (reason_phrase(status).empty()) return "<unknown status code>";
  return numbered_status_text(status);
}

std::string numbered_status_text(int status) {
  const std::string reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason.empty() ? "<unknown status code>" : reason);
}

}  // namespace zqv::http
