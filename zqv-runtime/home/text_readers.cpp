/*
 * Turns loose text into values: a command line into words, a comma-separated line about a GPU into
 * a row, and a base address into a well-known URL. The functions share no state and can be called
 * in any order. Splitting words has no failure result, so unclosed quotes are read to the end of
 * the text, while the other two return nothing when the input doesn't have the needed shape.
 */
#include "zqv-runtime/home/detail/text_readers.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::home {

namespace {

// "+" then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // This check has to come before from_chars, which stops at the first non-digit and still reports
  // success: "12 MiB" would read as 12. After it, the error left to catch is a number over 64
  // bits.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty(), so that a quoted empty string still counts as a word.
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Whole characters are decoded because white space can take several bytes, as the no-break
    // space does.
    const text::DecodedChar c = text::decode_at(text, i);
    const std::string_view raw = text.substr(i, c.length);
    if (text::is_white_space(c.code_point)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      i += c.length;
    } else if (raw == "'") {
      in_word = true;
      const std::size_t close = text.find('\'', i + 1);
      word += text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (raw == "\"") {
      in_word = true;
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash before any other character, or at the very end of the text, is copied as it
        // stands.
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("\"$\\`").find(text[i + 1]) != std::string_view::npos) {
          word += text[i + 1];
          i += 2;
        } else {
          word += text[i];
          ++i;
        }
      }
      if (i < text.size()) ++i;  // the closing quote
    } else {
      in_word = true;
      word += raw;
      i += c.length;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<GpuQueryRow> parse_gpu_query_line(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    parts.push_back(text::trim(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 4) return std::nullopt;
  const std::size_t n = parts.size();
  GpuQueryRow row;
  // Fields are counted from the right because the name may hold commas. With n = 5, parts 0 and 1
  // form the name and parts 2, 3 and 4 are version, used and total.
  for (std::size_t i = 0; i + 3 < n; ++i) {
    if (i > 0) row.name += ", ";
    row.name += parts[i];
  }
  row.driver_version = std::string(parts[n - 3]);
  if (row.driver_version.empty()) return std::nullopt;
  row.used_mib = parse_unsigned(parts[n - 2]);
  row.total_mib = parse_unsigned(parts[n - 1]);
  return row;
}

std::optional<std::string> well_known_url(std::string_view base, std::string_view name) {
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string candidate = std::string(base) + "/.well-known/" + std::string(name);
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, candidate.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  // The text belongs to curl, so it is copied before being freed.
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace zqv::runtime::home
