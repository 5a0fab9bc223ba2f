// Runtime methods for the local model server.
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

// Success here means only that apply_source returned; no outcome of it is passed on to the caller.
Result<void> start(const MethodCall&, LocalServer& local) {
  local.apply_source();
  return {};
}

// The reply is sent after local.stop() has finished, not when stopping begins.
MethodTask<void> stop(const MethodCall&, LocalServer& local) {
  co_await local.stop();
  co_return ok();
}

Result<void> refit(const MethodCall&, LocalServer& local) { return local.refit(); }

Result<void> benchmark(const MethodCall&, LocalServer& local) { return local.start_benchmark(); }

MethodTask<SmokeResult> smoke(const MethodCall&, LocalServer& local) { co_return co_await local.smoke(); }

MethodTask<SmokeResult> test_model(const MethodCall& c, LocalServer& local) {
  Result<std::string> id = c.params.required<std::string>("id");
  // A missing or mistyped id ends the call before the server is touched.
  if (!id) co_return fail(std::move(id).error());
  co_return co_await local.test_model(std::move(*id));
}

}  // namespace

void add_local_server_methods(MethodTable& table) {
  // The methods that wait for the server to finish something carry their own time limits; those
  // that return directly take the table's default.
  table.add("start", blocking(start))
      .add("stop", awaiting(stop), {.within = std::chrono::seconds(20)})
      .add("refit", blocking(refit))
      .add("benchmark", blocking(benchmark))
      .add("smoke", awaiting(smoke), {.within = std::chrono::seconds(60)})
      .add("testModel", awaiting(test_model), {.params = {param::id("id")}, .within = std::chrono::seconds(60)});
}

}  // namespace zqv::runtime
