/*
 * Passes the local model server's calls straight to the manager and asks the person nothing. Refit
 * and benchmark answer null or the manager's error, while the two smoke calls return a result
 * record.
 */
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

Result<json::Value> start(Manager& manager, const Confirmer&, const Params&) {
  // Nothing is taken back from this call, so the null answer says only that it returned, not that
  // a model server is running.
  manager.apply_source_task();
  return json::Value();
}

Result<json::Value> stop(Manager& manager, const Confirmer&, const Params&) {
  manager.shutdown();
  return json::Value();
}

Result<json::Value> refit(Manager& manager, const Confirmer&, const Params&) { return null_after(manager.refit()); }

Result<json::Value> benchmark(Manager& manager, const Confirmer&, const Params&) {
  return null_after(manager.start_benchmark());
}

Result<json::Value> smoke(Manager& manager, const Confirmer&, const Params&) {
  ZQV_TRY(SmokeResult result, manager.smoke_local());
  return value_of(result);
}

Result<json::Value> test_model(Manager& manager, const Confirmer&, const Params& params) {
  ZQV_TRY(std::string id, params.required<std::string>("id"));
  // The same kind of record as smoke gives, but for the model whose id the caller names.
  ZQV_TRY(SmokeResult result, manager.test_model(id));
  return value_of(result);
}

}  // namespace

void add_local_server_methods(HandlerTable& table) {
  table.emplace("start", &start);
  table.emplace("stop", &stop);
  table.emplace("refit", &refit);
  table.emplace("benchmark", &benchmark);
  table.emplace("smoke", &smoke);
  table.emplace("testModel", &test_model);
}

}  // namespace zqv::runtime
