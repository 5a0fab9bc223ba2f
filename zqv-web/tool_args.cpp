/*
 * Describes the two tools to the model and turns the JSON arguments of a call into typed values. A
 * missing or unusable argument is not an error here: it becomes a default or an empty text, and
 * the caller decides what to do with it. Numbers pass through u64_member and json_arg_as_u64,
 * where text and floats end in from_double; the time phrase goes through parse_when. The limits
 * and defaults quoted in the tool descriptions are applied in read_search_args and
 * read_fetch_args, so the two have to be changed together.
 */
#include "zqv-web/detail/tool_args.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "zqv-core/text/unicode.hpp"

namespace zqv::web {
namespace {

using json::Value;

Value annotations() {
  return Value{{"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", true}};
}

Value property(const char* type, const char* description) {
  return Value{{"type", type}, {"description", description}};
}

Value tool(const char* name, const char* title, const char* description, Value properties, const char* required) {
  return Value{
      {"name", name},
      {"title", title},
      {"description", description},
      {"inputSchema",
       Value{{"type", "object"}, {"properties", std::move(properties)}, {"required", Value::array({required})}}},
      {"annotations", annotations()}};
}

std::optional<std::uint64_t> from_double(double value) {
  if (std::isnan(value) || value < 0 || value != std::floor(value)) return std::nullopt;
  // This is 2^64, the first double too big for the type. Casting such a value is undefined
  // behaviour, so the test has to come before the cast; 1e30 and infinity give the maximum.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The pointer leads into `arguments` and is good only as long as that value lives unchanged. Null
// stands both for a missing member and for arguments that are no object.
const Value* member(const Value& arguments, const char* name) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> u64_member(const Value& arguments, const char* name) {
  const Value* value = member(arguments, name);
  return value ? json_arg_as_u64(*value) : std::nullopt;
}

std::string text_member(const Value& arguments, const char* name) {
  const Value* value = member(arguments, name);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Value ToolOutput::into_result() const {
  return Value{{"content", Value::array({Value{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

Value web_tool_list() {
  Value search_properties{{"query", property("string", "What to search for. A few keywords work best.")},
                          {"max_results", property("integer", "How many results, 1 to 10 (default 6).")},
                          {"when", Value{{"type", "string"},
                                         {"enum", Value::array({"day", "week", "month", "year"})},
                                         {"description",
                                          "Only pages from the past day, week, month or year. Use it for the latest "
                                          "news, prices and releases."}}}};
  Value fetch_properties{
      {"url", property("string", "The page's whole address, as in https://www.example.com/news/today.html.")},
      {"offset", property("integer", "Character to continue from, as the previous result said (default 0).")}};
  return Value::array(
      {tool("search", "Search the web",
            "Search the web. Returns titles, addresses and snippets. Then use fetch on the pages that matter: a "
            "snippet alone is easy to misread.",
            std::move(search_properties), "query"),
       tool("fetch", "Read a web page",
            "Read a web page as clean text. A long page comes in parts: the result says which offset to pass to go "
            "on. A PDF or Office file is saved and the result gives its path, to read with read_document.",
            std::move(fetch_properties), "url")});
}

std::optional<std::uint64_t> json_arg_as_u64(const Value& value) {
  // Taken before the signed case, whose int64_t can't hold the upper half of the range.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  if (value.is_number_float()) return from_double(value.get<double>());
  if (!value.is_string()) return std::nullopt;
  const std::string text(text::trim(value.get_ref<const std::string&>()));
  // Decimal floating-point forms only ("12", "12.0", "1e3", "+4"): no hex,
  // no "inf" or "nan", nothing after the number.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // Catches text made of allowed characters that is no single number: in `1-2` strtod stops after
  // the 1.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return from_double(parsed);
}

// Works out a length of time as unit times count, in hours, and picks the narrowest range that
// covers it, or year for anything longer than a month. The last number and the last unit win,
// wherever they stand, and the count is 1 when no number is given: `1 week 2 days` is 2 x 24 = 48
// hours, so week. Without a unit there is no answer, as for `7`.
std::optional<When> parse_when(std::string_view text) {
  std::uint64_t count = 1;
  std::uint64_t unit = 0;
  auto take_word = [&](std::string word) {
    if (word.empty()) return;
    if (word.find_first_not_of("0123456789") == std::string::npos) {
      // The largest 64-bit number has 20 digits. Longer numbers, and 20-digit ones that overflow,
      // are passed over and leave the count as it was.
      if (word.size() <= 20) {
        // strtoull sets errno only on failure, so an old ERANGE has to be cleared first.
        errno = 0;
        const unsigned long long n = std::strtoull(word.c_str(), nullptr, 10);
        if (errno != ERANGE) count = n;
      }
      return;
    }
    while (!word.empty() && word.back() == 's') word.pop_back();
    if (word == "hour") unit = 1;
    else if (word == "day" || word == "today") unit = 24;
    else if (word == "week") unit = 168;
    else if (word == "month") unit = 720;
    else if (word == "year") unit = 8760;
  };
  std::string word;
  for (char c : text) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'z')) {
      word.push_back(lower);
    } else {
      take_word(std::move(word));
      // A moved-from string has no certain content, so it is emptied before the next word.
      word.clear();
    }
  }
  take_word(std::move(word));
  if (unit == 0) return std::nullopt;
  std::uint64_t hours = 0;
  if (__builtin_mul_overflow(unit, count, &hours)) return When::year;
  // A day ends at 24 hours and a month at 744, which is 31 days, though the unit month counts as
  // 720.
  if (hours < 25) return When::day;
  if (hours <= 168) return When::week;
  if (hours <= 744) return When::month;
  return When::year;
}

SearchArgs read_search_args(const Value& arguments) {
  SearchArgs args;
  args.max_results = u64_member(arguments, "max_results").value_or(6);
  // The default goes in before the limits, so a given 0 becomes 1 and not 6.
  if (args.max_results > 10) args.max_results = 10;
  if (args.max_results == 0) args.max_results = 1;
  if (const Value* when = member(arguments, "when"); when && when->is_string()) {
    args.when_text = std::string(text::trim(when->get_ref<const std::string&>()));
    // Text with no `when` beside it tells call_web_tool that the phrase was not understood.
    if (!args.when_text.empty()) args.when = parse_when(args.when_text);
  }
  args.query = text_member(arguments, "query");
  return args;
}

std::string when_not_understood_note(std::string_view when_text) {
  return "[`when` \"" + std::string(when_text) +
         "\" was not understood, so these results are not limited by date: use day, week, month or year.]\n";
}

FetchArgs read_fetch_args(const Value& arguments) {
  return FetchArgs{text_member(arguments, "url"), u64_member(arguments, "offset").value_or(0)};
}

}  // namespace zqv::web
