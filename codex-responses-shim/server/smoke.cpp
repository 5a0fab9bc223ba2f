/*
 * Tests whether a model can be used and starts the shim under a fresh key. test_model picks the
 * road by id and purpose: the local model and chat models get a real tool-call request through the
 * shim, while an image model is only looked up in its service's list. For chat models, routes that
 * lack a required key are rebuilt first, and a failure to reach the server is renamed afterwards.
 * A reply that was judged, good or bad, comes back as a SmokeResult; an error Result means there
 * was nothing to judge.
 */
#include "codex-responses-shim/server/smoke.hpp"

#include <algorithm>
#include <utility>

#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/net/address.hpp"
#include "zqv-core/net/service_error.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/utf8.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::shim {
namespace {

// Used both to build the request and to check the reply, so the two can't drift apart.
constexpr std::string_view smoke_namespace = "mcp__zqv_smoke";
constexpr std::string_view smoke_tool = "ping";
constexpr std::size_t summary_limit = 600;

// The steady clock keeps the latency from going negative or jumping when the system time is
// changed.
std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// test_model is a plain function that returns tasks, so an early failure has to be wrapped in a
// task too.
async::Task<Result<runtime::SmokeResult>> failed_test(Error error) { co_return fail(std::move(error)); }

}  // namespace

json::Value smoke_request_body(std::string_view model) {
  json::Value ping{{"type", "function"},
                   {"name", smoke_tool},
                   {"description", "Replies pong."},
                   {"strict", false},
                   {"parameters",
                    {{"type", "object"},
                     {"properties", {{"text", {{"type", "string"}}}}},
                     {"required", json::Value::array({"text"})}}}};
  // "stream" is false because evaluate_smoke_reply parses the body as one JSON document.
  // "tool_choice" is "auto", which leaves the model free to answer in prose, so the user text asks
  // for the call outright.
  return json::Value{
      {"model", std::string(model)},
      {"instructions", "You are a connectivity check. Do exactly what the user asks."},
      {"input",
       json::Value::array(
           {{{"type", "message"},
             {"role", "user"},
             {"content",
              json::Value::array({{{"type", "input_text"},
                                   {"text", "Call the ping tool with the text \"ok\". Do not answer in prose."}}})}}})},
      {"tools", json::Value::array({{{"type", "namespace"},
                                     {"name", smoke_namespace},
                                     {"description", "Connectivity check tools."},
                                     {"tools", json::Value::array({ping})}}})},
      {"tool_choice", "auto"},
      {"reasoning", {{"effort", "low"}}},
      {"store", false},
      {"stream", false},
  };
}

std::string upstream_error_summary(const json::Value& answer) {
  // The page shows it beside the status: no line breaks, no direction marks.
  return text::clean_display_text(net::service_error_text(answer, "", summary_limit));
}

runtime::SmokeResult evaluate_smoke_reply(int status, std::string_view body, std::uint64_t latency_ms) {
  runtime::SmokeResult result;
  result.latency_ms = latency_ms;
  // A body that isn't JSON becomes null, and the checks below go on with it: a 200 with an HTML
  // page ends as "smokeNoToolCall", a 500 with the same page as "smokeHttp".
  const json::Value answer = json::parse(body).value_or(json::Value(nullptr));
  if (status < 200 || status > 299) {
    result.problem = Problem("smokeHttp")
                         .with_u16_param("status", static_cast<std::uint16_t>(status))
                         .with_detail(upstream_error_summary(answer));
    return result;
  }
  // Points into `answer`, which must stay alive and unchanged until the end. Items of other types
  // are skipped, but only the first call counts: a wrong call followed by a right one still fails.
  const json::Value* call = nullptr;
  if (const json::Value::array_t* output = read::array(answer, "output")) {
    for (const json::Value& item : *output) {
      if (read::text_or_empty(item, "type") == "function_call") {
        call = &item;
        break;
      }
    }
  }
  if (call == nullptr) {
    result.problem = Problem("smokeNoToolCall");
    return result;
  }
  const std::string* ns = read::text(*call, "namespace");
  const std::string* name = read::text(*call, "name");
  // "?" stands in for a missing part for display only: a call of "ping" without a namespace shows
  // as "?.ping" and fails the test below.
  result.tool_call = (ns != nullptr ? *ns : "?") + "." + (name != nullptr ? *name : "?");
  if (const std::string* arguments = read::text(*call, "arguments")) result.arguments = *arguments;
  // The arguments are reported but not compared, so a call of the right tool with another text
  // still passes.
  result.ok = ns != nullptr && *ns == smoke_namespace && name != nullptr && *name == smoke_tool;
  if (!result.ok) result.problem = Problem("smokeWrongTool").with_str_param("tool", *result.tool_call);
  return result;
}

// Runs on a result from evaluate_smoke_reply and depends on its "smokeHttp" code and "status"
// parameter. An upstream can answer 502 itself, so the status alone isn't enough: the detail must
// also start with the shim's own prefix, or the result stays "smokeHttp".
void name_unreachable_server(runtime::SmokeResult& result, std::string_view base_url) {
  const std::optional<Problem>& problem = result.problem;
  if (!problem || problem->code != "smokeHttp") return;
  const auto status = problem->params.find("status");
  if (status == problem->params.end() || status->second != 502) return;
  if (!problem->detail || !problem->detail->starts_with(upstream_failed_prefix)) return;
  const std::string address = net::normalize_http_url(base_url).value_or(std::string(base_url));
  // `problem` refers to the very field assigned here; the new Problem is built in full from the
  // old detail before it replaces it.
  result.problem = Problem("smokeUnreachable").with_string_param("address", address).with_detail(*problem->detail);
}

// The client is held by reference across the wait and must outlive the task; the strings are owned
// by the coroutine.
async::Task<Result<runtime::SmokeResult>> smoke_test(http::Client& client, std::string shim_url, std::string shim_key,
                                                     std::string model) {
  http::Request request;
  request.method = "POST";
  request.url = shim_url + "/v1/responses";
  request.headers.set("content-type", "application/json");
  request.headers.set("authorization", "Bearer " + shim_key, true);
  request.body = json::to_compact(smoke_request_body(model));
  request.timeouts.overall = smoke_time_limit;
  // Started after the body is built, so the latency covers the exchange and not the preparation.
  const auto start = std::chrono::steady_clock::now();
  auto response = co_await client.fetch(std::move(request));
  // Only a request without any response becomes an error here; a response with an error status is
  // judged like any other.
  if (!response) co_return fail(Problem("smokeFailed").with_detail(response.error().full_text()).into_error());
  co_return evaluate_smoke_reply(response->status, response->body, milliseconds_since(start));
}

async::Task<Result<runtime::SmokeResult>> smoke_local(http::Client& client, std::string shim_url,
                                                      std::string shim_key) {
  co_return co_await smoke_test(client, std::move(shim_url), std::move(shim_key), std::string(precise_model_name));
}

namespace {

// No image is generated, so the latency is that of the listing. The lookup compares the service's
// identifier, `model.model`, exactly, while the problem shows the user's `model.name`.
async::Task<Result<runtime::SmokeResult>> test_image_model(ModelTestHost& host, runtime::RemoteModel model) {
  const auto start = std::chrono::steady_clock::now();
  auto listed = co_await host.list_image_models(model);
  std::optional<Problem> problem;
  if (!listed) {
    // A listing error is put into the result as its problem, so this task itself never returns an
    // error.
    problem = Problem::from_error(listed.error());
  } else if (std::find(listed->begin(), listed->end(), model.model) == listed->end()) {
    problem = Problem("imageModelGone").with_str_param("name", model.name);
  }
  // Braced initializers run left to right, so `!problem` is read before `problem` is moved out in
  // the last place.
  co_return runtime::SmokeResult{!problem, std::nullopt, std::nullopt, milliseconds_since(start), std::move(problem)};
}

async::Task<Result<runtime::SmokeResult>> test_chat_model(ModelTestHost& host, runtime::RemoteModel model) {
  // A key stored after the routes were built reaches the shim only when the
  // routes are built again.
  const std::string name = remote_route_model_name(model.id);
  // Walks a copy of the routes, so rebuilding them inside the loop is harmless to it. One rebuild
  // reads the keys of all models again, hence the break.
  for (const ShimRoute& route : host.shim_routes()) {
    const bool serves = std::any_of(route.models.begin(), route.models.end(),
                                    [&](const RouteModel& served) { return served.name == name; });
    if (route.requires_key && !route.key && serves) {
      host.push_shim_routes();
      break;
    }
  }
  Result<runtime::SmokeResult> result = co_await host.smoke_test(name);
  // The shim's reply doesn't hold the server's address, so it is filled in here from the model.
  if (result) name_unreachable_server(*result, model.base_url);
  co_return result;
}

}  // namespace

// Not a coroutine itself: it picks the task and returns it, so `host` must outlive that task.
// "local" is tested before the lookup and therefore can't name an added model.
async::Task<Result<runtime::SmokeResult>> test_model(ModelTestHost& host, std::string id) {
  if (id == "local") return host.smoke_test(std::string(precise_model_name));
  auto model = host.find_remote_model(id);
  if (!model) return failed_test(std::move(model).error());
  if (model->purpose == runtime::Purpose::image) return test_image_model(host, std::move(*model));
  return test_chat_model(host, std::move(*model));
}

Result<ManagedShim> start_managed_shim(async::Executor executor) {
  // 24 random bytes, two hex digits each, give the 48 digits. The config gets a copy because the
  // caller needs the key as well to send requests.
  std::string key = crypto::random_hex(24);
  ShimConfig config;
  config.shim_key = key;
  ZQV_TRY(RunningShim shim, start_shim(std::move(executor), std::move(config)));
  // Taken before `shim` is moved into the returned struct.
  std::string base_url = shim.base_url();
  return ManagedShim{std::move(shim), std::move(key), std::move(base_url)};
}

}  // namespace zqv::shim
