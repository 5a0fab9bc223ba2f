/*
 * Turns plain text into a Day by wrapping it as JSON string content, so names and errors are those
 * of the JSON reading.
 */
#include "zqv-records/state/detail/weekday.hpp"

#include "zqv-core/json/content.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime {

Result<Day> day_from_str(std::string_view text) {
  json::Content code;
  code.kind = json::Content::Kind::string;
  code.string = std::string(text);
  return json::from_content<Day>(code);
}

Result<Day> day_from_bytes(std::string_view bytes) { return day_from_str(text::to_valid_utf8(bytes)); }

}  // namespace zqv::runtime
