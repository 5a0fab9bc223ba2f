#include "codex-responses-shim/dialect/sse_events.hpp"

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {

std::optional<EventEnd> find_event_end(std::string_view buffer) {
  const std::size_t lf = buffer.find("\n\n");
  const std::size_t crlf = buffer.find("\r\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::nullopt;
  // The two never start at the same byte, so the earlier one is the end.
  if (crlf == std::string_view::npos || (lf != std::string_view::npos && lf < crlf)) {
    return EventEnd{lf, 2};
  }
  return EventEnd{crlf, 4};
}

std::vector<std::string> split_sse_events(std::string& buffer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (buffer.size() - start > 1) {
    auto end = find_event_end(std::string_view(buffer).substr(start));
    if (!end) break;
    if (auto data = sse_event_data(std::string_view(buffer).substr(start, end->at))) {
      out.push_back(std::move(*data));
    }
    start += end->at + end->separator;
  }
  buffer.erase(0, start);
  return out;
}

std::optional<std::string> sse_event_data(std::string_view event) {
  const std::string text = zqv::text::to_valid_utf8(event);
  std::optional<std::string> data;
  std::string_view rest = text;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      std::string_view value = zqv::text::trim_start(line.substr(5));
      if (data) {
        *data += '\n';
        *data += value;
      } else {
        data.emplace(value);
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return data;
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
