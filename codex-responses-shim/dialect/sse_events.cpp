#include "codex-responses-shim/dialect/sse_events.hpp"

#include <algorithm>
#include <utility>

#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {

Result<json::Value> read_event_data(std::string_view data, std::span<const std::string_view> streamed) {
  auto value = json::parse_piece(data, streamed);
  if (value || zqv::text::is_valid_utf8(data)) return value;
  auto repaired = json::parse_piece(zqv::text::to_valid_utf8(data), streamed);
  return repaired ? std::move(repaired) : std::move(value);
}

UnreadPiece unread_piece(std::string_view data, std::string why) {
  return UnreadPiece{std::move(why), std::string(data.substr(0, kUnreadQuoteBytes))};
}

std::optional<EventEnd> find_event_end(std::string_view buffer) {
  // One pass over the line feeds: searching for each separator on its own
  // would read on to the end of a long buffer for the one that isn't there.
  // Both kinds are seen from their first line feed, so the first hit is the
  // earlier separator.
  for (std::size_t lf = buffer.find('\n'); lf != std::string_view::npos; lf = buffer.find('\n', lf + 1)) {
    const std::string_view after = buffer.substr(lf + 1);
    if (after.starts_with('\n')) return EventEnd{lf, 2};
    if (lf > 0 && buffer[lf - 1] == '\r' && after.starts_with("\r\n")) return EventEnd{lf - 1, 4};
  }
  return std::nullopt;
}

std::optional<std::string_view> SseSplitter::next_event(std::string_view all) {
  auto end = find_event_end(all.substr(scan_from_));
  if (!end) {
    // The longest separator may have begun in the last three bytes.
    scan_from_ = std::max(start_, all.size() < 3 ? std::size_t{0} : all.size() - 3);
    return std::nullopt;
  }
  const std::size_t at = scan_from_ + end->at;
  const std::string_view event = all.substr(start_, at - start_);
  start_ = scan_from_ = at + end->separator;
  return event;
}

void SseSplitter::give_up() {
  overlong_ = true;
  buffer_ = std::string();
  start_ = scan_from_ = 0;
}

std::string SseSplitter::take_rest() {
  std::string rest = std::exchange(buffer_, std::string());
  start_ = scan_from_ = 0;
  return rest;
}

std::vector<std::string> split_sse_events(std::string& buffer) {
  SseSplitter splitter;
  std::vector<std::string> out;
  splitter.feed(buffer, [&](std::string_view event) {
    if (auto data = sse_event_data(event)) out.push_back(std::move(*data));
  });
  buffer = splitter.take_rest();
  return out;
}

namespace {

// The data of an event as it came: a view of its one data line where that
// is all it has, else of `joined`.
std::optional<std::string_view> data_lines(std::string_view text, std::string& joined) {
  std::optional<std::string_view> first;
  bool several = false;
  std::string_view rest = text;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      const std::string_view value = field_value_start(line.substr(5));
      if (!first) {
        first = value;
      } else {
        if (!several) joined.assign(*first);
        several = true;
        joined += '\n';
        joined += value;
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (several) return std::string_view(joined);
  return first;
}

}  // namespace

std::string_view field_value_start(std::string_view value) {
  const std::size_t space = value.starts_with(' ') ? 1 : 0;
  if (value.size() > space) {
    const auto c = static_cast<unsigned char>(value[space]);
    if (c > ' ' && c < 0x80) return value.substr(space);
  }
  return zqv::text::trim_start(value);
}

std::optional<std::string_view> sse_event_data(std::string_view event, std::string& joined) {
  // Copied only when it needs repairing or joining: events can be large.
  if (zqv::text::is_valid_utf8(event)) return data_lines(event, joined);
  const std::string valid = zqv::text::to_valid_utf8(event);
  std::string own;
  const auto data = data_lines(valid, own);
  if (!data) return std::nullopt;
  joined.assign(*data);
  return std::string_view(joined);
}

std::optional<std::string_view> sse_event_data_as_sent(std::string_view event, std::string& joined) {
  return data_lines(event, joined);
}

std::optional<std::string> sse_event_data(std::string_view event) {
  std::string joined;
  const auto data = sse_event_data(event, joined);
  if (!data) return std::nullopt;
  if (data->data() == joined.data()) return joined;
  return std::string(*data);
}

std::string sse_text_of_events(const std::vector<json::Value>& events) {
  std::string out;
  for (const json::Value& event : events) {
    out += "event: ";
    if (event.is_object()) {
      auto type = event.find("type");
      if (type != event.end() && type->is_string()) out += type->get_ref<const std::string&>();
    }
    out += "\ndata: ";
    out += json::to_compact(event);
    out += "\n\n";
  }
  return out;
}

}  // namespace zqv::shim
