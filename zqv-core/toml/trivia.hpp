#pragma once
// Trivia: the whitespace, comments and line breaks around the items of a TOML
// document. The editor keeps them so that whatever it does not touch prints
// back exactly as the user wrote it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zqv::toml {

// One run of trivia. Text read from a file is kept byte for byte; text set
// through the API ends its lines in "\n" and is written with the document's
// line ending, so an edit of a CRLF file stays CRLF.
struct Trivia {
  std::string text;
  bool verbatim = false;

  static Trivia read(std::string_view text) { return {std::string(text), true}; }

  // `first` followed by `second`; verbatim only when both are.
  static Trivia join(const Trivia& first, const Trivia& second) {
    return {first.text + second.text, first.verbatim && second.verbatim};
  }
};

// The trivia before and after an item. A side that was never set is written
// with the printer's default for that kind of item (a space around "=",
// nothing after a value, a blank line before a new [table]).
class Decor {
 public:
  Decor() = default;
  Decor(std::optional<Trivia> prefix, std::optional<Trivia> suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}

  std::optional<std::string_view> prefix() const { return view(prefix_); }
  std::optional<std::string_view> suffix() const { return view(suffix_); }

  // Whitespace and comments only, lines ending in "\n". A prefix may hold
  // whole comment lines ("\n# note\n"); a suffix stays on the item's line
  // (" # note").
  void set_prefix(std::string text) { prefix_ = Trivia{std::move(text), false}; }
  void set_suffix(std::string text) { suffix_ = Trivia{std::move(text), false}; }
  void clear() { prefix_.reset(), suffix_.reset(); }
  bool is_default() const { return !prefix_ && !suffix_; }

  const std::optional<Trivia>& prefix_trivia() const { return prefix_; }
  const std::optional<Trivia>& suffix_trivia() const { return suffix_; }
  void set_prefix_trivia(std::optional<Trivia> t) { prefix_ = std::move(t); }
  void set_suffix_trivia(std::optional<Trivia> t) { suffix_ = std::move(t); }

 private:
  static std::optional<std::string_view> view(const std::optional<Trivia>& t) {
    if (!t) return std::nullopt;
    return std::string_view(t->text);
  }

  std::optional<Trivia> prefix_;
  std::optional<Trivia> suffix_;
};

// End of the last blank line in `text`, 0 when it has none. Comment lines
// above an item that a blank line sets apart from it aren't the item's own.
inline std::size_t end_of_last_blank_line(std::string_view text) {
  std::size_t end = 0;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    if (text.substr(start, nl - start).find_first_not_of(" \t\r") == std::string_view::npos) end = nl + 1;
    start = nl + 1;
  }
  return end;
}

// Length of the blank lines `text` starts with.
inline std::size_t starting_blank_lines(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', end)) {
    if (text.substr(end, nl - end).find_first_not_of(" \t\r") != std::string_view::npos) break;
    end = nl + 1;
  }
  return end;
}

}  // namespace zqv::toml
