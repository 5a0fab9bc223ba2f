/*
 * Turns a stream of bytes into server-sent events and writes events back as text. Parser::feed
 * cuts the bytes into lines, take_line tells fields from the blank line that ends an event, and
 * take_field fills the event being built. An unfinished line or event stays in the parser between
 * calls, so one Parser must get a stream's pieces in their order.
 */
#include "zqv-core/http/detail/sse.hpp"

#include <algorithm>
#include <charconv>

namespace zqv::http::sse {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string without_line_breaks(std::string_view text) {
  std::string out(text);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

}  // namespace

std::vector<Event> Parser::feed(std::string_view bytes) {
  std::vector<Event> out;
  feed(bytes, out);
  return out;
}

void Parser::feed(std::string_view bytes, std::vector<Event>& out) {
  // The "\r" that ended the piece before has already closed its line. A "\n" at the start of this
  // one is the other half of that break; taken as a line of its own it would be blank and end the
  // event early.
  if (skip_lf_ && !bytes.empty()) {
    skip_lf_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }
  while (!bytes.empty()) {
    std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line_.append(bytes);
      return;
    }
    std::string_view line = bytes.substr(0, end);
    // `line` views the caller's bytes unless an earlier piece left a beginning; then it views
    // line_, which must stay untouched until take_line returns.
    if (!line_.empty()) {
      line_.append(line);
      line = line_;
    }
    bool cr = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
    if (cr) {
      if (bytes.empty()) skip_lf_ = true;
      else if (bytes.front() == '\n') bytes.remove_prefix(1);
    }
    take_line(line, out);
    line_.clear();
  }
}

void Parser::take_line(std::string_view line, std::vector<Event>& out) {
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  if (line.empty()) {
    if (has_data_) {
      data_.pop_back();  // the "\n" after the last data line
      // The id is copied, not moved: it carries over to later events until another id line
      // replaces it.
      out.push_back(Event{std::move(event_), std::move(data_), last_id_});
    }
    event_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return take_field(line, {});
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  take_field(line.substr(0, colon), value);
}

void Parser::take_field(std::string_view name, std::string_view value) {
  if (name == "event") {
    event_.assign(value);
  } else if (name == "data") {
    data_.append(value).push_back('\n');
    has_data_ = true;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (name == "retry") {
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // A value must be digits to its end: "15x" leaves retry_ as it was.
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) retry_ = ms;
  }
}

std::string format_event(std::string_view data, std::string_view event, std::string_view id) {
  std::string out;
  out.reserve(data.size() + event.size() + id.size() + 24);
  if (!event.empty()) out.append("event: ").append(without_line_breaks(event)).push_back('\n');
  if (!id.empty()) out.append("id: ").append(without_line_breaks(id)).push_back('\n');
  // "a\r\nb" gives two data lines, and empty data still gives one.
  for (;;) {
    std::size_t end = data.find_first_of("\r\n");
    out.append("data: ").append(data.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    std::size_t skip = data.substr(end).starts_with("\r\n") ? 2 : 1;
    data.remove_prefix(end + skip);
  }
  out.push_back('\n');
  return out;
}

std::string format_event(const Event& event) { return format_event(event.data, event.event, event.id); }

std::string format_comment(std::string_view text) { return ": " + without_line_breaks(text) + "\n\n"; }

}  // namespace zqv::http::sse
