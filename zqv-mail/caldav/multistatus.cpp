/*
 * Builds the XML bodies of CalDAV requests and turns parsed multistatus documents into plain
 * structs. read_multistatus does the filtering by status once, so the functions after it look only
 * at properties that the server really returned. Those functions take Response values and differ
 * mainly in which incomplete responses they drop.
 */
#include "zqv-mail/caldav/multistatus.hpp"

#include <fmt/format.h>

#include "zqv-core/text/unicode.hpp"

namespace zqv::mail::caldav {
namespace {

constexpr std::string_view kHead = R"(<?xml version="1.0" encoding="utf-8"?>)";

// Declares the prefixes "d" and "c" that the property lists rely on. The props go in unescaped, so
// they must be well-formed markup and not outside text.
std::string propfind(std::string_view props) {
  return fmt::format(
      R"({}<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop>{}</d:prop></d:propfind>)", kHead,
      props);
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

std::string principal_request() { return propfind("<d:current-user-principal/>"); }
std::string home_set_request() { return propfind("<c:calendar-home-set/>"); }
std::string collections_request() { return propfind("<d:resourcetype/><d:getetag/><d:supported-report-set/>"); }
std::string display_name_request() { return propfind("<d:displayname/>"); }

std::string event_query_request(std::string_view start, std::string_view end) {
  return fmt::format(
      R"({}<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)"
      R"(<d:prop><d:resourcetype/><d:getcontenttype/><d:getetag/></d:prop>)"
      R"(<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT">)"
      R"(<c:time-range start="{}" end="{}"/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>)",
      kHead, xml::escape(start), xml::escape(end));
}

// Hrefs are escaped on the way in: "/a&b.ics" is written as "/a&amp;b.ics". An empty list still
// gives a well-formed body, just without any href.
std::string multiget_request(const std::vector<std::string>& hrefs) {
  std::string out = fmt::format(
      R"({}<c:calendar-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop>)",
      kHead);
  for (const auto& h : hrefs) out += fmt::format("<d:href>{}</d:href>", xml::escape(h));
  out += "</c:calendar-multiget>";
  return out;
}

// Searches the successful props in document order and returns the first match. The pointer refers
// into found, so it is valid only while this Response lives and found is unchanged.
const xml::Element* Response::prop(std::string_view ns, std::string_view name) const {
  for (const auto& p : found)
    if (const auto* e = p.child(ns, name)) return e;
  return nullptr;
}

std::optional<int> status_of_line(std::string_view line) {
  line = text::trim(line);
  const auto space = line.find(' ');
  // Three characters must follow the first space. In "HTTP/1.1 404 Not Found" the space is at 8,
  // so the line needs at least 12 characters and the digits are read from 9 to 11.
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  int value = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

Result<std::vector<Response>> read_multistatus(const xml::Element& root) {
  if (!root.is(xml::kDav, "multistatus")) return fail(fmt::format("expected a multistatus, got <{}>", root.name));
  std::vector<Response> out;
  for (const auto& r : root.children) {
    if (!r.is(xml::kDav, "response")) continue;
    Response response;
    if (const auto* href = r.child(xml::kDav, "href")) response.href = trimmed(href->text);
    if (const auto* status = r.child(xml::kDav, "status")) response.status = status_of_line(status->text);
    for (const auto& ps : r.children) {
      if (!ps.is(xml::kDav, "propstat")) continue;
      const auto* status = ps.child(xml::kDav, "status");
      // A propstat without a status element counts as 200, while one whose status can't be read is
      // skipped like a 404.
      const auto code = status ? status_of_line(status->text) : std::optional<int>(200);
      if (!code || *code < 200 || *code > 299) continue;
      if (const auto* prop = ps.child(xml::kDav, "prop")) response.found.push_back(*prop);
    }
    // Responses without an href or without any successful property are kept here; each reader
    // decides for itself whether they matter.
    out.push_back(std::move(response));
  }
  return out;
}

std::vector<std::string> hrefs_in(const Response& r, std::string_view ns, std::string_view name) {
  std::vector<std::string> out;
  if (const auto* p = r.prop(ns, name)) {
    for (const auto& c : p->children)
      if (c.is(xml::kDav, "href") && !trimmed(c.text).empty()) out.push_back(trimmed(c.text));
  }
  return out;
}

std::optional<std::string> href_in(const Response& r, std::string_view ns, std::string_view name) {
  auto all = hrefs_in(r, ns, name);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

bool is_calendar(const Response& r) {
  const auto* type = r.prop(xml::kDav, "resourcetype");
  return type && type->child(xml::kCaldav, "calendar") != nullptr;
}

std::optional<std::string> display_name(const Response& r) {
  const auto* name = r.prop(xml::kDav, "displayname");
  // The text is not trimmed, so a name made of spaces still counts as a name and is returned as it
  // came.
  if (!name || name->text.empty()) return std::nullopt;
  return name->text;
}

std::vector<Listed> listed_objects(const std::vector<Response>& responses) {
  std::vector<Listed> out;
  for (const auto& r : responses) {
    // An entry needs at least one successful property, so a response that carries only a 404
    // status is not listed.
    if (r.href.empty() || r.found.empty()) continue;
    Listed item{r.href, {}};
    if (const auto* etag = r.prop(xml::kDav, "getetag")) item.etag = trimmed(etag->text);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<Fetched> fetched_objects(const std::vector<Response>& responses) {
  std::vector<Fetched> out;
  for (const auto& r : responses) {
    if (r.href.empty()) continue;
    // Unlike listed_objects, this keeps a response that has no properties: a missing object comes
    // back with its href and no data, so the caller can tell which one it was.
    Fetched item{r.href, std::nullopt, {}};
    if (const auto* data = r.prop(xml::kCaldav, "calendar-data")) item.data = data->text;
    if (const auto* etag = r.prop(xml::kDav, "getetag")) item.etag = trimmed(etag->text);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace zqv::mail::caldav
