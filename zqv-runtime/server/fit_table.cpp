/*
 * Interprets what llama-fit-params prints, in two stages. A measuring run, built from
 * fit_params_base_args and fit_measure_args, is read by plan_from_measurement into a verdict on
 * where the model fits. Proposed placement words are taken out by placement_args_from_output, and
 * placement_from_probe reads the run made with them. Memory rows are looked up through
 * fit_row_numbers. Figures are unsigned MiB, so differences that could go negative pass through
 * minus_or_zero.
 */
#include "zqv-runtime/server/detail/fit_table.hpp"

#include <numeric>

#include "zqv-runtime/server/device_list.hpp"

namespace zqv::runtime::server {
namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    const auto start = line.find_first_not_of(kSpace);
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(kSpace);
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return words;
}

// The visitor returns true to go on and false to stop. Empty text, or text ending in a newline,
// still produces a final empty line, so visitors must cope with a line without words.
template <class F>
void for_each_line(std::string_view text, F&& visit) {
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line) || end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// A missing row becomes three zeros, so callers can index figures 0 to 2 without a check.
std::vector<std::uint64_t> row_or_zeros(std::string_view output, std::string_view name) {
  return fit_row_numbers(output, name).value_or(std::vector<std::uint64_t>{0, 0, 0});
}

std::uint64_t sum(const std::vector<std::uint64_t>& figures) {
  return std::accumulate(figures.begin(), figures.end(), std::uint64_t{0});
}

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::optional<std::vector<std::uint64_t>> fit_row_numbers(std::string_view output, std::string_view name) {
  std::optional<std::vector<std::uint64_t>> found;
  for_each_line(output, [&](std::string_view line) {
    const auto words = words_of(line);
    // The whole first word must match, so "CUDA1" doesn't pick up the row of "CUDA10".
    if (words.empty() || words.front() != name) return true;
    std::vector<std::uint64_t> figures;
    for (std::size_t i = 1; i < words.size(); ++i)
      if (auto n = parse_decimal(words[i])) figures.push_back(*n);
    // In "Host 100 + 20 + 5" the lone "+" words don't parse, leaving 100, 20 and 5. A line that
    // starts with the name but has too few figures doesn't end the search.
    if (figures.size() < 3) return true;
    found = std::move(figures);
    return false;
  });
  return found;
}

std::vector<std::string> fit_params_base_args(const std::filesystem::path& model, std::uint32_t slots,
                                              std::uint32_t ctx_per_slot, KvPrecision kv,
                                              const std::optional<std::string>& device_id) {
  const std::string kv_text = kv == KvPrecision::f16 ? "f16" : "q8_0";
  // The context size covers all slots together: 2 slots of 32768 give 65536. One factor is widened
  // first so the product is computed in 64 bits.
  return {"-m",       model.string(),
          "-c",       std::to_string(static_cast<std::uint64_t>(slots) * ctx_per_slot),
          "-np",      std::to_string(slots),
          "-fa",      "on",
          "-ctk",     kv_text,
          "-ctv",     kv_text,
          "--device", device_id.value_or("none")};
}

std::vector<std::string> fit_measure_args(std::vector<std::string> base) {
  base.insert(base.end(), {"--fit", "off", "-fitp", "on"});
  return base;
}

// The 4 GiB floor applies up to 32768 MiB of memory: 16384 keeps back 4096, while 65536 keeps back
// 8192.
std::uint64_t ram_reserve_mib(std::uint64_t ram_total_mib) { return std::max<std::uint64_t>(ram_total_mib / 8, 4096); }

std::optional<MemoryPlan> plan_from_measurement(std::string_view output, const Device* device, std::uint64_t margin_mib,
                                                std::uint64_t ram_total_mib) {
  const auto host = row_or_zeros(output, "Host");
  const auto on_device = device ? row_or_zeros(output, device->id) : std::vector<std::uint64_t>{0, 0, 0};
  if (sum(host) == 0 && sum(on_device) == 0) return std::nullopt;

  MemoryPlan plan;
  plan.weights_mib = host[0] + on_device[0];
  plan.context_mib = host[1] + on_device[1];
  plan.compute_mib = host[2] + on_device[2];
  const std::uint64_t total = plan.weights_mib + plan.context_mib + plan.compute_mib;
  const std::uint64_t reserve = ram_reserve_mib(ram_total_mib);
  // A machine smaller than the reserve gets 0 usable, not a wrapped huge figure.
  const std::uint64_t usable = minus_or_zero(ram_total_mib, reserve);

  if (device == nullptr) {
    // The reserve is added back so the reported need compares directly with the installed memory.
    // With 32768 MiB, usable is 28672; a total of 30000 is reported as needing 34096.
    if (total > usable) plan.verdict = NeedsMoreRam{total + reserve, ram_total_mib};
    else plan.verdict = CpuOnly{total};
    return plan;
  }
  plan.device = device->id;
  // This sums the whole device row, including figures past the third, which the plan's three parts
  // leave out.
  const std::uint64_t device_use = sum(on_device);
  const std::uint64_t avail = minus_or_zero(device->free_mib, margin_mib);
  if (device_use <= avail) {
    plan.verdict = FitsInVram{device_use};
    return plan;
  }
  // Can't wrap, since the fitting case has returned. With 8000 free, a margin of 1000 and 9000
  // wanted, 7000 stays on the device and 2000 overflows.
  const std::uint64_t overflow = device_use - avail;
  // A unified device's memory is the system's: all of it must fit there.
  const std::uint64_t need = device->unified ? total : overflow;
  if (need > usable) plan.verdict = NeedsMoreRam{need + reserve, ram_total_mib};
  else plan.verdict = FitsWithSpill{avail, overflow};
  return plan;
}

Result<std::vector<std::string>> placement_args_from_output(std::string_view output) {
  std::vector<std::string> args;
  for_each_line(output, [&](std::string_view line) {
    const auto words = words_of(line);
    if (words.empty() || !words.front().starts_with("-")) return true;
    bool dropped_context = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Only the first "-c" is dropped: "-c 4096 -ngl 20" becomes "-ngl 20".
      if (!dropped_context && words[i] == "-c") {
        dropped_context = true;
        ++i;  // and its value: the context is ours to set
        continue;
      }
      args.emplace_back(words[i]);
    }
    return false;
  });
  // Also reached when the line held nothing but "-c" and its value.
  if (args.empty()) return fail("llama-fit-params printed no arguments");
  return args;
}

Placement placement_from_probe(std::vector<std::string> args, std::string_view output, std::string_view device_id,
                               std::uint64_t weights_mib) {
  const auto device_row = fit_row_numbers(output, device_id);
  const auto host_row = fit_row_numbers(output, "Host");
  // Figure 0 of a row is its weights, and a missing row counts as none placed. Of 10000 MiB of
  // weights, 6000 on the device and 3000 in the host row leave 1000 without a place.
  const std::uint64_t placed = (host_row ? (*host_row)[0] : 0) + (device_row ? (*device_row)[0] : 0);
  return Placement{std::move(args), device_row ? sum(*device_row) : 0, minus_or_zero(weights_mib, placed)};
}

}  // namespace zqv::runtime::server
