#pragma once
// Server-Sent Events: an incremental parser for event streams as they arrive
// in arbitrary pieces, and the writer that formats our own streams.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::http::sse {

struct Event {
  std::string event;  // the "event" field; empty when the stream named none
  std::string data;   // the "data" lines joined with "\n"
  std::string id;     // the last "id" the stream set, carried over to later events

  bool operator==(const Event&) const = default;
};

// Lines may end in CRLF, LF or CR, also when a piece ends between CR and LF.
// Comment lines (starting with ":") and unknown fields are skipped; a blank
// line ends an event, and an event without data lines is not delivered. An
// unfinished event at the end of the stream is dropped by simply not feeding
// more.
class Parser {
 public:
  // Appends to `out` every event these bytes complete.
  void feed(std::string_view bytes, std::vector<Event>& out);
  std::vector<Event> feed(std::string_view bytes);

  // The last valid "retry" value (milliseconds), if the stream sent one.
  std::optional<std::uint64_t> retry() const { return retry_; }

 private:
  void take_line(std::string_view line, std::vector<Event>& out);
  void take_field(std::string_view name, std::string_view value);

  std::string line_;        // the unfinished line
  bool skip_lf_ = false;    // the last piece ended with CR
  bool first_line_ = true;  // a byte-order mark may open the stream
  std::string event_;
  std::string data_;  // every data line followed by "\n"
  bool has_data_ = false;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

// One event: "event:" (when given), "id:" (when given), one "data:" line per
// line of `data`, then a blank line. Line breaks inside `event` or `id` are
// removed, since they would start fields of their own.
std::string format_event(std::string_view data, std::string_view event = {}, std::string_view id = {});
std::string format_event(const Event& event);

// A comment line and a blank line; parsers skip it (keep-alive and notices).
std::string format_comment(std::string_view text);

}  // namespace zqv::http::sse
