#include "codex-responses-shim/server/detail/forward_target.hpp"

#include <vector>

namespace zqv::shim {
namespace {

constexpr std::string_view kForwardedPrefix = "/v1/responses/";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "." and "%2e" (any case) both read as one dot.
std::string dots_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' && lower(segment[i + 2]) == 'e') {
      out.push_back('.');
      i += 2;
    } else {
      out.push_back(lower(segment[i]));
    }
  }
  return out;
}

bool holds_encoded_separator(std::string_view path) {
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    const char high = path[i + 1];
    const char low = lower(path[i + 2]);
    if ((high == '2' && low == 'f') || (high == '5' && low == 'c')) return true;
  }
  return false;
}

// What a segment means before any ";parameters" some servers strip.
enum class Segment { name, current, parent };
Segment segment_kind(std::string_view segment) {
  const std::string plain = dots_decoded(segment.substr(0, segment.find(';')));
  if (plain == ".") return Segment::current;
  if (plain == "..") return Segment::parent;
  return Segment::name;
}

}  // namespace

std::optional<std::string> service_forward_target(std::string_view target) {
  const std::size_t mark = target.find('?');
  std::string path(target.substr(0, mark));
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark);
  if (!path.starts_with('/') || path.find('#') != std::string::npos || holds_encoded_separator(path)) {
    return std::nullopt;
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }

  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::string_view rest = std::string_view(path).substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty()) {
      trailing_slash = true;  // only a last empty segment counts: inner runs of "/" read as one
    } else {
      const Segment kind = segment_kind(segment);
      trailing_slash = kind != Segment::name;
      if (kind == Segment::name) kept.push_back(segment);
      if (kind == Segment::parent && !kept.empty()) kept.pop_back();
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  std::string resolved;
  for (std::string_view segment : kept) {
    resolved += '/';
    resolved += segment;
  }
  if (trailing_slash || resolved.empty()) resolved += '/';
  if (!resolved.starts_with(kForwardedPrefix)) return std::nullopt;
  return resolved + std::string(query);
}

}  // namespace zqv::shim
