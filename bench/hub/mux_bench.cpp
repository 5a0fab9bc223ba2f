// The multiplexer on the lines a streamed reply is made of: a text delta (by
// far the most) and an item that starts (an "id" below the top level, so it
// is still read in full). Each next to json::parse of the same line, the cost every
// line once paid before the multiplexer looked at it. Ends with the ratios
// from_server / parse (below 1: the line costs less than a full reading).

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/mux.hpp"

namespace {

using zqv::hub::Mux;

const std::map<std::string, std::string>& lines() {
  static const std::map<std::string, std::string> all = {
      {"delta", R"({"method":"item/agentMessage/delta","params":{"delta":"word ","itemId":"msg_0a1b2c3d4e5f",)"
                R"("threadId":"0199a7f0-1c2d-7e3f-8a9b-0c1d2e3f4a5b","turnId":"2"}})"},
      {"item", R"({"method":"item/started","params":{"item":{"id":"msg_0a1b2c3d4e5f","text":"","type":"agentMessage"},)"
               R"("threadId":"0199a7f0-1c2d-7e3f-8a9b-0c1d2e3f4a5b","turnId":"2"}})"},
  };
  return all;
}

Mux ready_mux() {
  Mux mux;
  mux.add_client(zqv::hub::kRelayClient);
  mux.add_client(zqv::hub::kSchedulerClient);
  mux.begin_handshake(zqv::json::Value::object());
  mux.from_server(R"({"id":0,"result":{}})");
  return mux;
}

void FromServer(benchmark::State& state, const std::string& name) {
  Mux mux = ready_mux();
  const std::string& line = lines().at(name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mux.from_server(line));
  }
}

void FullParse(benchmark::State& state, const std::string& name) {
  const std::string& line = lines().at(name);
  for (auto _ : state) benchmark::DoNotOptimize(zqv::json::parse(line));
}

// The time of each case (the median when repeated), for the ratios at the end.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool kept = run.repetitions > 1 ? run.aggregate_name == "median" : run.run_type == Run::RT_Iteration;
      if (kept) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nfrom_server / parse (time; below 1.00: less than reading the line in full)\n");
    for (const auto& [name, line] : lines()) {
      const double full = times_["FullParse/" + name];
      if (full > 0) std::printf("  %-6s %.2f\n", name.c_str(), times_["FromServer/" + name] / full);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, line] : lines()) {
    benchmark::RegisterBenchmark(("FromServer/" + name).c_str(), FromServer, name);
    benchmark::RegisterBenchmark(("FullParse/" + name).c_str(), FullParse, name);
  }
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
