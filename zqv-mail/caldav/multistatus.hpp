#pragma once
// The CalDAV requests' XML bodies and the reading of multistatus answers
// (RFC 4918, RFC 4791, RFC 5397). Pure: no network here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-mail/caldav/xml.hpp"

namespace zqv::mail::caldav {

// -- request bodies
std::string principal_request();     // DAV: current-user-principal
std::string home_set_request();      // calendar-home-set
std::string collections_request();   // resourcetype, getetag, supported-report-set
std::string display_name_request();  // DAV: displayname
// calendar-query for VEVENTs touching [start, end] (UTC texts).
std::string event_query_request(std::string_view start, std::string_view end);
// calendar-multiget of the given hrefs.
std::string multiget_request(const std::vector<std::string>& hrefs);

// -- one <response> of a multistatus answer
struct Response {
  std::string href;
  std::optional<int> status;  // the response's own status line, when it has one
  // The <prop> elements of the propstats whose status is 2xx.
  std::vector<xml::Element> found;

  const xml::Element* prop(std::string_view ns, std::string_view name) const;
};

// Reads a multistatus document; anything else is an error.
Result<std::vector<Response>> read_multistatus(const xml::Element& root);

// The number of an HTTP status line ("HTTP/1.1 404 Not Found"), when it reads.
std::optional<int> status_of_line(std::string_view line);

// -- what the listing and the event fetch take from the answers
// The first href inside a property (current-user-principal, calendar-home-set).
std::optional<std::string> href_in(const Response& r, std::string_view ns, std::string_view name);
std::vector<std::string> hrefs_in(const Response& r, std::string_view ns, std::string_view name);
bool is_calendar(const Response& r);
std::optional<std::string> display_name(const Response& r);  // a non-empty displayname

struct Listed {
  std::string href;
  std::string etag;
};
struct Fetched {
  std::string href;
  std::optional<std::string> data;  // calendar-data; none when only a status came
  std::string etag;
};
std::vector<Listed> listed_objects(const std::vector<Response>& responses);
std::vector<Fetched> fetched_objects(const std::vector<Response>& responses);

}  // namespace zqv::mail::caldav
