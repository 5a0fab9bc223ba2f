// Runtime methods for the local model server.
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<json::Value> start(const MethodCall&, LocalServer& local) {
  local.apply_source();
  return json::Value();
}

MethodTask stop(const MethodCall&, LocalServer& local) {
  co_await local.stop();
  co_return json::Value();
}

Result<json::Value> refit(const MethodCall&, LocalServer& local) { return null_after(local.refit()); }

Result<json::Value> benchmark(const MethodCall&, LocalServer& local) { return null_after(local.start_benchmark()); }

MethodTask smoke(const MethodCall&, LocalServer& local) {
  Result<SmokeResult> result = co_await local.smoke();
  if (!result) co_return fail(std::move(result).error());
  co_return value_of(*result);
}

MethodTask test_model(const MethodCall& c, LocalServer& local) {
  Result<std::string> id = c.params.required<std::string>("id");
  if (!id) co_return fail(std::move(id).error());
  Result<SmokeResult> result = co_await local.test_model(std::move(*id));
  if (!result) co_return fail(std::move(result).error());
  co_return value_of(*result);
}

}  // namespace

void add_local_server_methods(MethodTable& table) {
  table.add("start", blocking(start))
      .add("stop", awaiting(stop), {.within = std::chrono::seconds(20)})
      .add("refit", blocking(refit))
      .add("benchmark", blocking(benchmark))
      .add("smoke", awaiting(smoke), {.reply = returns<SmokeResult>(), .within = std::chrono::seconds(60)})
      .add("testModel", awaiting(test_model),
           {.params = {param::id("id")}, .reply = returns<SmokeResult>(), .within = std::chrono::seconds(60)});
}

}  // namespace zqv::runtime
