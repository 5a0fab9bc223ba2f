// Parse and write throughput of our JSON layer against nlohmann::json on the
// same inputs: a realistic status record (a few KiB) and a ~1 MiB document.
// Ends with one line per case: the time ratio ours / nlohmann (below 1 means
// ours is faster), of the medians when run with --benchmark_repetitions=N.

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "zqv-core/json/value.hpp"

namespace {

using zqv::json::Value;

// A runtime status as the front end receives it: models, a server state with
// a problem, downloads in flight and hardware figures.
std::string status_text() {
  std::string models;
  for (int i = 0; i < 12; ++i) {
    if (i) models += ',';
    models += R"({"id":"model-)" + std::to_string(i) +
              R"(","displayName":"Qwen3 30B A3B Instruct \u2014 Q4_K_M","quant":"Q4_K_M","arch":"qwen3moe",)"
              R"("license":"apache-2.0","licenseUrl":"https://example.invalid/license","vision":false,)"
              R"("installed":true,"bundled":false,"resumableBytes":0,"memory":{"weightsMib":17400,)"
              R"("contextMib":3072,"computeMib":512},"maxContext":262144,"sampling":{"temperature":0.7,)"
              R"("topP":0.8,"topK":20,"minP":0.0,"presencePenalty":1.5},"path":"C:\\Users\\me\\models\\m.gguf"})";
  }
  return R"({"server":{"state":"loading","model":"model-3","port":51234,"startedMs":1735689600123,)"
         R"("problem":{"code":"notEnoughFreeRam","params":{"freeMib":6144,"needMib":20992},)"
         R"("detail":"free memory dropped while loading"}},"downloads":[{"id":"model-7","received":)"
         R"(734003200,"total":18253611008,"bytesPerSec":51234567.25,"phase":"fetching"}],)"
         R"("hardware":{"totalRamMib":65536,"freeRamMib":40960,"gpus":[{"name":"NVIDIA GeForce RTX 4090",)"
         R"("vramMib":24564,"driver":"560.94"}]},"models":[)" +
         models + "]}";
}

// About 1 MiB of mixed content: records with text (some escaped and non-ASCII),
// integers, floats, booleans, nulls and nested arrays.
std::string large_text() {
  std::mt19937_64 rng(42);
  std::string out = "[";
  const char* words[] = {"alpha",        "beta",
                         "gamma",        "delta \"quoted\"",
                         "line\nbreak",  "caf\u00e9",
                         "\u4e2d\u6587", "path\\to\\file",
                         "tab\there",    "plain text of moderate length for a message body"};
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i) out += ',';
    Value item = Value::object();
    item["id"] = static_cast<std::uint64_t>(rng());
    item["index"] = i;
    item["delta"] = -static_cast<std::int64_t>(rng() % 100000);
    item["score"] = static_cast<double>(rng() % 1000000) / 997.0;
    item["ok"] = (rng() & 1) != 0;
    item["note"] = nullptr;
    item["title"] = words[rng() % 10];
    item["body"] = std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + words[rng() % 10];
    item["tags"] = Value::array({words[rng() % 10], words[rng() % 10]});
    item["point"] = Value::array({static_cast<double>(rng() % 1000) / 7.0, static_cast<double>(rng() % 1000) / 3.0});
    out += zqv::json::to_compact(item);
  }
  out += "]";
  return out;
}

const std::string& input(bool large) {
  static const std::string status = status_text();
  static const std::string big = large_text();
  return large ? big : status;
}

// Both writers walk the very same tree: a tree parsed anew for each would lie
// elsewhere in memory, and the walk's cache misses would differ between them.
const Value& parsed(bool large) {
  static const Value status = *zqv::json::parse(input(false));
  static const Value big = *zqv::json::parse(input(true));
  return large ? big : status;
}

void ParseOurs(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(zqv::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ParseNlohmann(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void WriteOurs(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  const Value& value = parsed(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(zqv::json::to_compact(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void WriteNlohmann(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  const Value& value = parsed(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ParseOurs)->ArgName("large")->Arg(0)->Arg(1);
BENCHMARK(ParseNlohmann)->ArgName("large")->Arg(0)->Arg(1);
BENCHMARK(WriteOurs)->ArgName("large")->Arg(0)->Arg(1);
BENCHMARK(WriteNlohmann)->ArgName("large")->Arg(0)->Arg(1);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool counts = run.repetitions > 1 ? run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"
                                              : run.run_type == Run::RT_Iteration;
      if (counts) times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nours / nlohmann (time; below 1.00 means ours is faster)\n");
    for (const char* op : {"Parse", "Write"})
      for (const char* size : {"large:0", "large:1"}) {
        const auto ours = times_.find(std::string(op) + "Ours/" + size);
        const auto theirs = times_.find(std::string(op) + "Nlohmann/" + size);
        if (ours == times_.end() || theirs == times_.end()) continue;
        std::printf("  %s %-12s %.2f\n", op, size[6] == '1' ? "1 MiB doc" : "status", ours->second / theirs->second);
      }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
