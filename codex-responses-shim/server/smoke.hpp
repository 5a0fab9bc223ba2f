#pragma once
// The connectivity smoke test: one small request through the shim, exactly
// as the agent would send it, asking the model to call a tool. It passes only
// when the answer holds a call of that very tool, so one test covers the
// shim's routing and translation, the upstream and the model's tool calling.
// Plus the model test built on it, and the runtime's start of the shim.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/server/shim.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-records/settings/models.hpp"
#include "zqv-records/state/status.hpp"

namespace zqv::shim {

inline constexpr std::chrono::seconds smoke_time_limit{300};

// The request body the test sends for `model`.
json::Value smoke_request_body(std::string_view model);

// Judges the shim's answer: the first "function_call" of "output" must be
// "ping" in the namespace "mcp__zqv_smoke".
runtime::SmokeResult evaluate_smoke_reply(int status, std::string_view body, std::uint64_t latency_ms);

// The shim's 502 for a server it couldn't reach (no connection, no answer
// in time) as "smokeUnreachable" {address}: the origin of `base_url`, as the
// chat names a server it can't reach. Any other result stays as it is.
void name_unreachable_server(runtime::SmokeResult& result, std::string_view base_url);

// "message code metadata" of an upstream error answer, at most 600 bytes.
std::string upstream_error_summary(const json::Value& answer);

// Posts the test to `shim_url` + "/v1/responses" with the shim key. Fails
// with "smokeFailed" when nothing comes back within the time limit.
async::Task<Result<runtime::SmokeResult>> smoke_test(http::Client& client, std::string shim_url, std::string shim_key,
                                                     std::string model);

// The local model is always tested as "zqv-precise".
async::Task<Result<runtime::SmokeResult>> smoke_local(http::Client& client, std::string shim_url, std::string shim_key);

// What the model test needs of the runtime manager.
class ModelTestHost {
 public:
  virtual ~ModelTestHost() = default;
  // The remote model with that id, or the problem "modelUnknown".
  virtual Result<runtime::RemoteModel> find_remote_model(std::string_view id) = 0;
  // The identifiers of the image models the model's service offers, or an
  // error carrying the service's problem.
  virtual async::Task<Result<std::vector<std::string>>> list_image_models(runtime::RemoteModel model) = 0;
  // The shim's current routes, and rebuilding them with fresh keys.
  virtual std::vector<ShimRoute> shim_routes() = 0;
  virtual void push_shim_routes() = 0;
  virtual async::Task<Result<runtime::SmokeResult>> smoke_test(std::string model) = 0;
};

// "local" is the local model; any other id a model the user added. Chat
// models run the smoke test under the name the agent uses; an image model is
// looked for in its service's list.
async::Task<Result<runtime::SmokeResult>> test_model(ModelTestHost& host, std::string id);

// The shim as the runtime manager starts it: a fresh 48-digit key, an empty
// local upstream, every rule on, no request logs, on a free loopback port.
struct ManagedShim {
  RunningShim shim;
  std::string key;
  std::string base_url;  // "http://127.0.0.1:<port>"
};
Result<ManagedShim> start_managed_shim(async::Executor executor);

}  // namespace zqv::shim
