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

// Cuts a byte stream into events as they complete. Every byte is searched
// for a separator once, however many pieces an event arrives in, and the
// events a piece completes are read where they lie: only an unfinished tail
// is copied.
//
//   splitter.feed(chunk, [&](std::string_view event) { ... });   // without its blank line
//   at the end: splitter.take_rest()
class SseSplitter {
 public:
  template <class OnEvent>
  void feed(std::string_view bytes, OnEvent&& on_event) {
    const bool in_place = buffer_.empty();
    if (!in_place) buffer_ += bytes;
    const std::string_view all = in_place ? bytes : std::string_view(buffer_);
    while (auto event = next_event(all)) on_event(*event);
    if (in_place) {
      buffer_.assign(all.substr(start_));
    } else {
      buffer_.erase(0, start_);
    }
    scan_from_ -= start_;
    start_ = 0;
  }

  // What follows the last complete event; the splitter is empty afterwards.
  std::string take_rest();
  const std::string& rest() const { return buffer_; }

 private:
  std::optional<std::string_view> next_event(std::string_view all);

  std::string buffer_;         // the unfinished tail between feeds
  std::size_t start_ = 0;      // where the first event not yet handed over begins
  std::size_t scan_from_ = 0;  // no separator begins in [start_, scan_from_)
};

// Removes every complete event from the front of `buffer` and returns the
// data of each (`sse_event_data`); events without data lines yield nothing.
// The unfinished tail stays in the buffer for the next call.
std::vector<std::string> split_sse_events(std::string& buffer);

// The data of one event (without its blank line): the values of its "data:"
// lines, leading white space removed, joined with "\n". Invalid UTF-8 becomes
// U+FFFD. None when the event has no data line.
std::optional<std::string> sse_event_data(std::string_view event);
// The same without a copy where it can be: a view of the event's one data
// line, or of `joined` when the data had to be joined or repaired.
std::optional<std::string_view> sse_event_data(std::string_view event, std::string& joined);

// The value of an event's field line after its name and colon, without its
// leading white space: text::trim_start, but the usual cases (no space or
// one, then printable ASCII) are taken without decoding a character.
std::string_view field_value_start(std::string_view value);

// "event: <type>\ndata: <compact JSON>\n\n" for each object in order; the
// type is empty when the object has no text "type".
std::string sse_text_of_events(const std::vector<json::Value>& events);

}  // namespace zqv::shim
