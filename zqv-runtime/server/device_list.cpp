/*
 * Reads two tool printouts line by line into records: a regex picks out llama-server's devices,
 * and splitting at commas reads nvidia-smi's rows. The line and field views point into the
 * caller's text, and the records copy what they keep. For the fullness check, rows go from
 * parse_gpu_query through gpu_memory_pairs to nearly_full_gpu. Lines that don't fit are skipped,
 * so bad input gives fewer records, not an error.
 */
#include "zqv-runtime/server/device_list.hpp"

#include <charconv>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/regex.hpp"

namespace zqv::runtime::server {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a newline. Text that ends in one gives no extra empty line: "a\n"
    // yields just "a".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const text::Regex& device_line() {
  // "CUDA0: Card (x) (24576 MiB, 20000 MiB free)" gives "CUDA", "0", "Card (x) ", 24576 and 20000.
  // The name group is greedy, so earlier parentheses stay in the name. The pattern is compiled
  // once, on first use.
  static const text::Regex regex =
      *text::Regex::compile(R"(^\s*([A-Za-z]+?)(\d*):\s*(.*)\((\d+) MiB, (\d+) MiB free\)\s*$)");
  return regex;
}

// Boards whose graphics share the computer's main memory.
const text::Regex& unified_board() {
  static const text::Regex regex = *text::Regex::compile(R"(\b(GB10|Thor|Orin|Xavier)\b)", {.caseless = true});
  return regex;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit, so the end must be checked too: "12a" would
  // otherwise read as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<Device> parse_device_list(std::string_view output) {
  std::vector<Device> devices;
  bool past_header = false;
  for (const std::string_view line : lines_of(output)) {
    if (!past_header) {
      // The header line itself is consumed here; without a header the list stays empty.
      past_header = text::ascii_trim(line).starts_with("Available devices");
      continue;
    }
    const auto match = device_line().find(line);
    if (!match) continue;
    const auto total = parse_decimal(*match->group(4));
    if (!total || *total == 0) continue;
    Device device;
    device.backend = std::string(*match->group(1));
    device.id = device.backend + std::string(match->group(2).value_or(""));
    device.name = std::string(text::ascii_trim(*match->group(3)));
    device.total_mib = *total;
    // The pattern admits only digits, so this falls back to 0 only on overflow, which counts the
    // device as full.
    device.free_mib = parse_decimal(*match->group(5)).value_or(0);
    // A Metal device counts as unified whatever its name, a CUDA one only when its name holds a
    // listed board as a whole word.
    device.unified = device.backend == "MTL" || (device.backend == "CUDA" && unified_board().matches(device.name));
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<GpuRow> parse_gpu_query(std::string_view output) {
  std::vector<GpuRow> rows;
  for (const std::string_view line : lines_of(output)) {
    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
      const auto comma = rest.find(',');
      fields.push_back(text::ascii_trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (fields.size() < 4) continue;
    const std::size_t n = fields.size();
    // Fields are counted from the end because the name may hold commas. In "A, B, 550, 10, 20" n
    // is 5, so the driver is field 2 and fields 0 and 1 are joined again as "A, B".
    if (fields[n - 3].empty()) continue;
    GpuRow row;
    for (std::size_t i = 0; i + 3 < n; ++i) {
      if (i > 0) row.name += ", ";
      row.name += fields[i];
    }
    row.driver = std::string(fields[n - 3]);
    // An unreadable figure leaves the optional empty but keeps the row; gpu_memory_pairs drops it
    // later.
    row.used_mib = parse_decimal(fields[n - 2]);
    row.total_mib = parse_decimal(fields[n - 1]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> gpu_memory_pairs(const std::vector<GpuRow>& rows) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const GpuRow& row : rows)
    if (row.used_mib && row.total_mib) pairs.emplace_back(*row.used_mib, *row.total_mib);
  return pairs;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> nearly_full_gpu(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
  for (const auto& [used, total] : pairs) {
    // A total of 0 would pass the test below as 0 >= 0. With a total of 1000, 980 used is reported
    // and 979 is not.
    if (total == 0) continue;
    // In 128 bits: MiB figures times 100 cannot overflow.
    if (static_cast<unsigned __int128>(used) * 100 >= static_cast<unsigned __int128>(total) * 98)
      return std::pair(used, total);
  }
  return std::nullopt;
}

}  // namespace zqv::runtime::server
