/*
 * Cleans Markdown by stripping invisible characters, empty links, tracking parameters and spare
 * blanks, then dropping lines that repeat the one before. tidy_markdown runs the steps over the
 * whole text in a fixed order, and several rely on what an earlier one left. Only
 * drop_repeated_lines knows about code fences; the replacements before it also change fenced text.
 */
#include "zqv-web/detail/tidy.hpp"

#include <optional>

#include "zqv-core/text/linear_regex.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::web {
namespace {

struct TidyPatterns {
  text::LinearRegex zero_width = *text::LinearRegex::compile("[\u200B\u200C\u200D\u2060\uFEFF]");
  text::LinearRegex empty_link = *text::LinearRegex::compile(R"(\[\s*\]\([^)]*\))");
  // Eats tracking parameters right after the `?` together with their `&`, so that a later
  // parameter keeps its `?`: `?utm_source=x&utm_medium=y&id=3` becomes `?id=3`. It has to run
  // before tracking_parameter, which would take the `?` away too and leave `&id=3`.
  text::LinearRegex tracking_run =
      *text::LinearRegex::compile(R"(\?(?:(?:utm_[a-z_]+|fbclid|gclid|mc_cid|mc_eid|ref_src)=[^&)#\s]*&)+)");
  text::LinearRegex tracking_parameter =
      *text::LinearRegex::compile(R"([?&](?:utm_[a-z_]+|fbclid|gclid|mc_cid|mc_eid|ref_src)=[^&)#\s]*)");
  text::LinearRegex trailing_blanks = *text::LinearRegex::compile("[ \t]+\n");
  text::LinearRegex blank_run = *text::LinearRegex::compile("\n{3,}");
};

const TidyPatterns& tidy_patterns() {
  static const TidyPatterns compiled;
  return compiled;
}

// `from` must not be empty: the search would then hit at `pos` again and again without moving on.
// Text put in is not searched again.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
}

bool is_fence(std::string_view head) { return head.starts_with("```") || head.starts_with("~~~"); }

// Repeated lines go, except in fenced code and table rows.
std::string drop_repeated_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_fence = false;
  // A view into `text`, not a copy. Blank lines are remembered too, so `other`, a blank line and
  // `other` are all kept.
  std::optional<std::string_view> previous;
  auto keep = [&](std::string_view line) {
    out.append(line);
    out.push_back('\n');
    previous = line;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(pos, end - pos);
    // A carriage return before a line feed belongs to the line break.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view head = text::trim_start(line);
    if (is_fence(head)) {
      in_fence = !in_fence;
      keep(line);
    } else if (in_fence || head.starts_with("|")) {
      keep(line);
    } else if (!(previous && *previous == line && !text::trim(line).empty())) {
      keep(line);
    }
  }
  return out;
}

}  // namespace

std::string tidy_markdown(std::string_view input) {
  const TidyPatterns& p = tidy_patterns();
  std::string text = p.zero_width.replace_all(input, "");
  text = replace_literal(text, "\u00A0", " ");
  // Unescaping comes before the tracking patterns so that `utm\_source` is seen as `utm_source`.
  text = replace_literal(text, "\\&", "&");
  text = replace_literal(text, "\\_", "_");
  text = p.empty_link.replace_all(text, "");
  text = p.tracking_run.replace_all(text, "?");
  text = p.tracking_parameter.replace_all(text, "");
  // Blanks go first: newlines with spaces between them form a run for blank_run only once the
  // spaces are gone.
  text = p.trailing_blanks.replace_all(text, "\n");
  text = p.blank_run.replace_all(text, "\n\n");
  const std::string lines = drop_repeated_lines(text);
  return std::string(text::trim(lines));
}

}  // namespace zqv::web
