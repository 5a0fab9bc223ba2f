#pragma once
// Small readers of texts that other programs and services give us.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::runtime::home {

// Splits a command line as a POSIX shell does, without any expansion:
// white space separates words, single quotes take everything literally,
// double quotes let a backslash escape only " $ \ and `. An empty pair of
// quotes is an empty word; an unclosed quote runs to the end.
std::vector<std::string> split_shell_words(std::string_view text);

// One graphics card of the card query's CSV output.
struct GpuQueryRow {
  std::string name;  // may hold commas
  std::string driver_version;
  std::optional<std::uint64_t> used_mib;
  std::optional<std::uint64_t> total_mib;
  friend bool operator==(const GpuQueryRow&, const GpuQueryRow&) = default;
};
// Fields name..., driver version, memory used, memory total; none with fewer
// than four fields or an empty driver version.
std::optional<GpuQueryRow> parse_gpu_query_line(std::string_view line);

// base (trailing "/" removed) + "/.well-known/" + name, when that is an
// absolute URL.
std::optional<std::string> well_known_url(std::string_view base, std::string_view name);

}  // namespace zqv::runtime::home
