#pragma once
// Cutting upstream event streams into events and writing ready-made events
// back as stream text. The cut is deliberately simple (an event ends at the
// first "\n\n" or "\r\n\r\n"), matching how the upstreams we talk to frame
// their streams; bare carriage returns never end an event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// Where the first complete event of `buffer` ends: the offset of its
// separator and the separator's length, or none while no event is complete.
struct EventEnd {
  std::size_t at;
  std::size_t separator;
};
std::optional<EventEnd> find_event_end(std::string_view buffer);

// Removes every complete event from the front of `buffer` and returns the
// data of each (`sse_event_data`); events without data lines yield nothing.
// The unfinished tail stays in the buffer for the next call.
std::vector<std::string> split_sse_events(std::string& buffer);

// The data of one event (without its blank line): the values of its "data:"
// lines, leading white space removed, joined with "\n". Invalid UTF-8 becomes
// U+FFFD. None when the event has no data line.
std::optional<std::string> sse_event_data(std::string_view event);

// "event: <type>\ndata: <compact JSON>\n\n" for each object in order; the
// type is empty when the object has no text "type".
std::string sse_text_of_events(const std::vector<json::Value>& events);

}  // namespace zqv::shim
