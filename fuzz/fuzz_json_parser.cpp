// The JSON parser: any bytes give a value or an error; a value written
// compact reads back as the same value; an error told as a text that isn't
// Unicode comes only from an escape or a byte past ASCII.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-core/json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqv::Result<zqv::json::Value> value = zqv::json::parse(text);
  if (!value) {
    const bool past_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    if (zqv::json::is_unicode_fault(value.error()) && !past_ascii && text.find("\\u") == std::string_view::npos)
      std::abort();
    return 0;
  }
  const std::string compact = zqv::json::to_compact(*value);
  zqv::Result<zqv::json::Value> again = zqv::json::parse(compact);
  if (!again || *again != *value) std::abort();
  (void)zqv::json::to_indented(*value);
  return 0;
}
