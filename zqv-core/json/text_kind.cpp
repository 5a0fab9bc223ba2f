/*
 * Sets the limits for each kind of text and reports the first one a text breaks. The check takes
 * its bound from text_bound and tests length, NUL, control characters and, for paths, the longest
 * name, in that order. Kinds and bounds are matched by switches, so a new kind needs a case in
 * both.
 */
#include "zqv-core/json/text_kind.hpp"

#include <algorithm>
#include <limits>

#include "zqv-core/text/unicode.hpp"

namespace zqv::json {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The longest name in a path, or more than the longest allowed once one is.
std::size_t longest_name(std::string_view path) {
  std::size_t longest = 0;
  // For "/tmp/ab" the pieces are "", "tmp" and "ab", giving 3; leading, doubled or trailing
  // slashes only add empty pieces.
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

}  // namespace

std::string_view text_kind_name(TextKind kind) {
  switch (kind) {
    case TextKind::unset: return "";
    case TextKind::id: return "id";
    case TextKind::name: return "name";
    case TextKind::path: return "path";
    case TextKind::line: return "line";
    case TextKind::text: return "text";
    case TextKind::body: return "body";
  }
  return "";
}

TextBound text_bound(TextKind kind) {
  switch (kind) {
    // The largest size_t as limit means the length check can't fail.
    case TextKind::unset: return {std::numeric_limits<std::size_t>::max(), true};
    case TextKind::id: return {kKiB, false, false};
    case TextKind::name: return {kKiB, false};
    case TextKind::path: return {kMaxPathBytes, false};
    case TextKind::line: return {64 * kKiB, false};
    case TextKind::text: return {kMiB, true};
    case TextKind::body: return {64 * kMiB, true};
  }
  // Reached only by a value outside the enum; a zero limit then refuses every text but the empty
  // one.
  return {0, false};
}

std::optional<std::string> text_fault(TextKind kind, std::string_view text) {
  const TextBound bound = text_bound(kind);
  // Length goes first so that the scans below never run over more than the bound. A text of
  // exactly max_bytes passes.
  if (text.size() > bound.max_bytes) return "is longer than " + std::to_string(bound.max_bytes) + " bytes";
  if (!bound.nul && text.find('\0') != std::string_view::npos) return std::string("holds a NUL");
  if (!bound.control_chars && text::has_control(text)) return std::string("holds a control character");
  if (kind == TextKind::path && longest_name(text) > kMaxPathNameBytes)
    return "has a name longer than " + std::to_string(kMaxPathNameBytes) + " bytes";
  return std::nullopt;
}

}  // namespace zqv::json
