#pragma once
// Cutting upstream event streams into events and writing ready-made events
// back as stream text. The cut is deliberately simple (an event ends at the
// first "\n\n" or "\r\n\r\n"), matching how the upstreams we talk to frame
// their streams; bare carriage returns never end an event.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// What the agent is told when the service ended its reply stream early.
inline constexpr std::string_view kCutShortMessage = "The service ended its reply before finishing it.";
// ... and when a piece of it couldn't be read: the reply is not what the
// service sent, so it fails rather than go on without that piece.
inline constexpr std::string_view kDamagedReplyMessage =
    "The service's reply came back damaged: a part of it couldn't be read.";

// An event's data (as sent) read as JSON by a translator: with the characters
// a server cut at the ends of the texts of `streamed` members kept for a
// json::CutText (json::parse_piece); bytes that aren't UTF-8 anywhere else
// become U+FFFD, as `sse_event_data` has them.
Result<json::Value> read_event_data(std::string_view data, std::span<const std::string_view> streamed);

// Such a piece, for the shim's log: why it couldn't be read, and its first
// bytes (at most `kUnreadQuoteBytes`) as they came.
struct UnreadPiece {
  std::string why;
  std::string start;
};
inline constexpr std::size_t kUnreadQuoteBytes = 1024;
UnreadPiece unread_piece(std::string_view data, std::string why);

// Where the first complete event of `buffer` ends: the offset of its
// separator and the separator's length, or none while no event is complete.
struct EventEnd {
  std::size_t at;
  std::size_t separator;
};
std::optional<EventEnd> find_event_end(std::string_view buffer);

// The most of one unfinished event a splitter holds, the shim's limit on a
// request body: an upstream that never ends its event is not buffered
// without bound.
inline constexpr std::size_t max_event_bytes = 64 * 1024 * 1024;

// How a reply ends once its upstream sent a longer event.
inline constexpr std::string_view overlong_event_message = "The service sent an event too large to read (over 64 MB).";

// Cuts a byte stream into events as they complete. Every byte is searched
// for a separator once, however many pieces an event arrives in, and the
// events a piece completes are read where they lie: only an unfinished tail
// is copied. A tail longer than the limit is dropped and the splitter stops
// (`overlong`): its owner ends the reply.
//
//   splitter.feed(chunk, [&](std::string_view event) { ... });   // without its blank line
//   if (splitter.overlong()) fail the reply
//   at the end: splitter.take_rest()
class SseSplitter {
 public:
  explicit SseSplitter(std::size_t max_event = max_event_bytes) : max_event_(max_event) {}

  template <class OnEvent>
  void feed(std::string_view bytes, OnEvent&& on_event) {
    if (overlong_) return;
    const bool in_place = buffer_.empty();
    if (!in_place) buffer_ += bytes;
    const std::string_view all = in_place ? bytes : std::string_view(buffer_);
    while (auto event = next_event(all)) on_event(*event);
    if (all.size() - start_ > max_event_) {
      give_up();
      return;
    }
    if (in_place) {
      buffer_.assign(all.substr(start_));
    } else {
      buffer_.erase(0, start_);
    }
    scan_from_ -= start_;
    start_ = 0;
  }

  // An event grew past the limit before it ended: nothing of it is kept, and
  // later bytes are not read.
  bool overlong() const { return overlong_; }

  // What follows the last complete event; the splitter is empty afterwards.
  std::string take_rest();
  const std::string& rest() const { return buffer_; }

 private:
  std::optional<std::string_view> next_event(std::string_view all);
  void give_up();

  std::string buffer_;         // the unfinished tail between feeds
  std::size_t start_ = 0;      // where the first event not yet handed over begins
  std::size_t scan_from_ = 0;  // no separator begins in [start_, scan_from_)
  std::size_t max_event_;
  bool overlong_ = false;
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
// The same with the bytes as they came, UTF-8 or not: for a reader that
// joins the characters a server cut between two events (json::CutText).
std::optional<std::string_view> sse_event_data_as_sent(std::string_view event, std::string& joined);

// The value of an event's field line after its name and colon, without its
// leading white space: text::trim_start, but the usual cases (no space or
// one, then printable ASCII) are taken without decoding a character.
std::string_view field_value_start(std::string_view value);

// "event: <type>\ndata: <compact JSON>\n\n" for each object in order; the
// type is empty when the object has no text "type".
std::string sse_text_of_events(const std::vector<json::Value>& events);

}  // namespace zqv::shim
