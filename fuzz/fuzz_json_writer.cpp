// The compact writer that writes whole values through a cursor: any value
// it writes reads back as the same value (NaN and infinities as null), its
// text is byte for byte what the member-by-member writer gives (the indented
// one, without its layout), and text already in the string is left as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"
#include "zqv-core/json/writer.hpp"
#include "zqv-core/text/utf8.hpp"

namespace {

using zqv::json::Value;

// Texts of any length and bytes (made valid UTF-8, as every text the system
// holds is); a short run repeated makes the long texts the cursor writes
// in runs between escapes.
std::string text(FuzzedDataProvider& in) {
  std::string raw = in.ConsumeRandomLengthString(64);
  const int repeats = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 40) : 1;
  std::string out;
  for (int i = 0; i < repeats; ++i) out += raw;
  return zqv::text::to_valid_utf8(out);
}

double any_double(FuzzedDataProvider& in) {
  const auto bits = in.ConsumeIntegral<std::uint64_t>();
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A value and, beside it, the value it must read back as.
void make(FuzzedDataProvider& in, int depth, Value& value, Value& expected) {
  switch (in.ConsumeIntegralInRange(0, depth < 6 ? 8 : 5)) {
    case 0: value = expected = nullptr; return;
    case 1: value = expected = in.ConsumeBool(); return;
    case 2: value = expected = in.ConsumeIntegral<std::uint64_t>(); return;
    case 3: value = expected = in.ConsumeIntegral<std::int64_t>(); return;
    case 4: {
      const double x = in.ConsumeBool() ? any_double(in) : in.ConsumeFloatingPoint<double>();
      value = x;
      expected = std::isfinite(x) ? Value(x) : Value(nullptr);
      return;
    }
    case 5: value = expected = text(in); return;
    case 6:
    case 7: {
      // Long arrays have the writer size its text from the members so far.
      value = expected = Value::array();
      const int n = in.ConsumeIntegralInRange(0, in.ConsumeBool() ? 64 : 4);
      for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        Value element, read_back;
        make(in, depth + 1, element, read_back);
        value.push_back(std::move(element));
        expected.push_back(std::move(read_back));
      }
      return;
    }
    default: {
      value = expected = Value::object();
      const int n = in.ConsumeIntegralInRange(0, in.ConsumeBool() ? 40 : 4);
      for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        const std::string key = text(in);
        make(in, depth + 1, value[key], expected[key]);
      }
      return;
    }
  }
}

// The indented text of the member-by-member writer without its layout: the
// white space outside texts taken out.
std::string without_layout(std::string_view indented) {
  std::string out;
  bool in_text = false;
  for (std::size_t i = 0; i < indented.size(); ++i) {
    const char c = indented[i];
    if (in_text) {
      out += c;
      if (c == '\\') {
        out += indented[++i];
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c != ' ' && c != '\n') {
      out += c;
      in_text = c == '"';
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string before = in.ConsumeBool() ? std::string() : text(in);
  Value value, expected;
  make(in, 0, value, expected);

  const std::string compact = zqv::json::to_compact(value);
  zqv::Result<Value> read_back = zqv::json::parse(compact);
  if (!read_back || *read_back != expected) std::abort();

  if (without_layout(zqv::json::to_indented(value)) != compact) std::abort();

  zqv::json::CompactWriter after(before);
  after.value(value);
  if (after.text() != before + compact) std::abort();
  return 0;
}
