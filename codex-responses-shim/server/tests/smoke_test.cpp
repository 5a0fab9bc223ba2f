/*
 * Checks the smoke test from the request it sends to the verdict on a model. The first tests call
 * the request builder, the reply judge and the error summary directly with literal JSON. The
 * ModelTest cases go through run, which hands a FakeHost to test_model; the host's fields are both
 * the script (models, routes, listing, answer) and the record (tested, pushes). An unknown id
 * fails the Result itself, while a model that was tried and found wanting gives a good Result with
 * a problem inside.
 */
#include "codex-responses-shim/server/smoke.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "codex-responses-shim/request/tests/json_text.hpp"
#include "zqv-core/async/block_on.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::shim {
namespace {

using testing::js;

TEST(SmokeRequest, AsksForThePingToolInItsNamespace) {
  json::Value body = smoke_request_body("zqv-precise");
  EXPECT_EQ(body["model"], "zqv-precise");
  EXPECT_EQ(body["stream"], false);
  // The tool sits one level down: tools[0] is the namespace, and its own tools array holds the
  // function whose parameters are checked next.
  EXPECT_EQ(body["tools"][0]["name"], "mcp__zqv_smoke");
  EXPECT_EQ(body["tools"][0]["tools"][0]["parameters"]["required"], js(R"(["text"])"));
}

TEST(SmokeReply, OnlyTheFirstFunctionCallCounts) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::optional<std::string> tool_call;
    std::optional<std::string> arguments;
    std::string problem;
  };
  // The second case holds the right call, but after a wrong one, so it must fail as mcp__x.y. A
  // call without a namespace is shown with ? in its place. Arguments that are an object and not a
  // string are left out of the result, yet the call still passes. A body that isn't JSON counts as
  // a reply without a call.
  const Case cases[] = {
      {200, R"({"output": [{"type": "reasoning"}, {"type": "message"},
         {"type": "function_call", "namespace": "mcp__zqv_smoke", "name": "ping", "arguments": "{\"text\":\"ok\"}"}]})",
       true, "mcp__zqv_smoke.ping", "{\"text\":\"ok\"}", ""},
      {200, R"({"output": [{"type": "function_call", "namespace": "mcp__x", "name": "y", "arguments": "{}"},
         {"type": "function_call", "namespace": "mcp__zqv_smoke", "name": "ping"}]})",
       false, "mcp__x.y", "{}", "smokeWrongTool"},
      {200, R"({"output": [{"type": "function_call", "name": "ping", "arguments": "{}"}]})", false, "?.ping", "{}",
       "smokeWrongTool"},
      {200,
       R"({"output": [{"type": "function_call", "namespace": "mcp__zqv_smoke", "name": "ping", "arguments": {}}]})",
       true, "mcp__zqv_smoke.ping", std::nullopt, ""},
      {200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "pong"}]}]})", false,
       std::nullopt, std::nullopt, "smokeNoToolCall"},
      {200, "not json", false, std::nullopt, std::nullopt, "smokeNoToolCall"},
  };
  for (const Case& c : cases) {
    runtime::SmokeResult result = evaluate_smoke_reply(c.status, c.body, 12);
    EXPECT_EQ(result.ok, c.ok) << c.body;
    EXPECT_EQ(result.tool_call, c.tool_call) << c.body;
    EXPECT_EQ(result.arguments, c.arguments) << c.body;
    EXPECT_EQ(result.problem ? result.problem->code : "", c.problem) << c.body;
    EXPECT_EQ(result.latency_ms, 12u);
  }
}

TEST(SmokeReply, AnHttpFailureCarriesStatusAndSummary) {
  runtime::SmokeResult result = evaluate_smoke_reply(
      502, R"({"error": {"message": "upstream request failed: couldn't connect", "type": "shim_upstream_error"}})", 5);
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->code, "smokeHttp");
  EXPECT_EQ(result.problem->params.at("status"), 502);
  EXPECT_EQ(result.problem->detail, "upstream request failed: couldn't connect");

  EXPECT_EQ(upstream_error_summary(js(R"({"error": {"message": "m", "code": "c", "metadata": {"raw": 1}}})")),
            "m c {\"raw\":1}");
  EXPECT_EQ(upstream_error_summary(js(R"({"error": "plain"})")), "plain");
  // llama-server's refusal of a request longer than its context, as the page shows it.
  EXPECT_EQ(upstream_error_summary(js(R"({"error": {"code": 500, "type": "server_error",
      "message": "the request exceeds\nthe available context size\u202e"}})")),
            "the request exceeds the available context size");
  // The 599 letters take a byte each and the é two, 601 in all. The é goes whole and the ellipsis
  // stands in its place. The message here is at the top level, with no error object round it.
  const std::string cut = upstream_error_summary(js("{\"message\": \"" + std::string(599, 'a') + "\\u00e9\"}"));
  EXPECT_EQ(cut, std::string(599, 'a') + "\u2026");  // never half a character
}

// A runtime manager as the model test sees it.
class FakeHost : public ModelTestHost {
 public:
  Result<runtime::RemoteModel> find_remote_model(std::string_view id) override {
    for (const auto& m : models) {
      if (m.id == id) return m;
    }
    return fail(Problem("modelUnknown").with_str_param("model", id).into_error());
  }
  async::Task<Result<std::vector<std::string>>> list_image_models(runtime::RemoteModel) override { co_return listing; }
  std::vector<ShimRoute> shim_routes() override { return routes; }
  // Only counts: the routes stay as the test set them, so a key has to be put in by hand.
  void push_shim_routes() override { ++pushes; }
  // Notes the alias before it answers, so an empty tested proves that no smoke request was asked
  // for.
  async::Task<Result<runtime::SmokeResult>> smoke_test(std::string model) override {
    tested.push_back(model);
    co_return answer;
  }

  runtime::SmokeResult answer{true, "mcp__zqv_smoke.ping", "{}", 1, std::nullopt};
  std::vector<runtime::RemoteModel> models;
  Result<std::vector<std::string>> listing = std::vector<std::string>{};
  std::vector<ShimRoute> routes;
  std::vector<std::string> tested;
  int pushes = 0;
};

// Id, name and model differ by prefix, so a check shows which one was used: i1 gives Display i1
// and service-i1.
runtime::RemoteModel remote(std::string id, runtime::Purpose purpose) {
  runtime::RemoteModel m;
  m.id = id;
  m.name = "Display " + id;
  m.model = "service-" + id;
  m.purpose = purpose;
  return m;
}

Result<runtime::SmokeResult> run(FakeHost& host, std::string id) {
  boost::asio::io_context io;
  return async::block_on(io, test_model(host, std::move(id)));
}

TEST(ModelTest, LocalIsAlwaysTheLocalModel) {
  FakeHost host;
  // A remote model that took the id local must not shadow the local one.
  host.models = {remote("local", runtime::Purpose::chat)};
  ASSERT_TRUE(run(host, "local"));
  EXPECT_EQ(host.tested, (std::vector<std::string>{"zqv-precise"}));
}

TEST(ModelTest, UnknownIdsFailBeforeAnyRequest) {
  FakeHost host;
  auto result = run(host, "nope");
  ASSERT_FALSE(result);
  EXPECT_EQ(Problem::from_error(result.error()).code, "modelUnknown");
  EXPECT_TRUE(host.tested.empty());
}

TEST(ModelTest, ChatModelsRebuildRoutesThatLackTheirKey) {
  FakeHost host;
  host.models = {remote("c1", runtime::Purpose::chat)};
  ShimRoute route;
  route.models = {RouteModel{std::nullopt, "zqv-m-c1", "service-c1"}};
  route.requires_key = true;
  host.routes = {route};
  ASSERT_TRUE(run(host, "c1"));
  EXPECT_EQ(host.pushes, 1);
  EXPECT_EQ(host.tested, (std::vector<std::string>{"zqv-m-c1"}));

  // With the key in place the count stays at 1: no second push.
  host.routes[0].key = "sk";
  ASSERT_TRUE(run(host, "c1"));
  EXPECT_EQ(host.pushes, 1);
}

TEST(ModelTest, AServerTheShimCouldNotReachIsNamedByItsAddress) {
  FakeHost host;
  host.models = {remote("c1", runtime::Purpose::chat)};
  host.models[0].base_url = "http://127.0.0.1:9/v1";
  // Judges the body with the real evaluate_smoke_reply and lets the host answer with that verdict,
  // so test_model sees what such a reply would give.
  const auto answered = [&](int status, std::string body) {
    host.answer = evaluate_smoke_reply(status, body, 3);
    return run(host, "c1")->problem.value_or(Problem());
  };
  const Problem closed = answered(
      502, R"({"error":{"message":"upstream request failed: couldn't connect","type":"shim_upstream_error"}})");
  EXPECT_EQ(closed.text(),
            R"(smokeUnreachable {"address":"http://127.0.0.1:9"}: upstream request failed: couldn't connect)");
  // The server's own 502 is its answer: it was reached.
  EXPECT_EQ(answered(502, R"({"error":{"message":"bad gateway"}})").text(), R"(smokeHttp {"status":502}: bad gateway)");
  // The message begins as in the first case, but the status is 500, so it stays a plain HTTP
  // failure.
  EXPECT_EQ(answered(500, R"({"error":{"message":"upstream request failed: x"}})").code, "smokeHttp");

  // The model on this computer has no address the person knows.
  host.answer = evaluate_smoke_reply(502, R"({"error":{"message":"upstream request failed: x"}})", 3);
  EXPECT_EQ(run(host, "local")->problem->code, "smokeHttp");
}

TEST(ModelTest, ImageModelsAreLookedForInTheirServicesList) {
  FakeHost host;
  host.models = {remote("i1", runtime::Purpose::image)};
  // The list is searched for the service's name, service-i1, not for the id.
  host.listing = std::vector<std::string>{"service-i1"};
  auto found = run(host, "i1");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ok);

  // The listing worked but lacks the model: the run succeeds, and the problem carries the display
  // name.
  host.listing = std::vector<std::string>{"other"};
  auto gone = run(host, "i1");
  ASSERT_TRUE(gone && gone->problem);
  EXPECT_EQ(gone->problem->code, "imageModelGone");
  EXPECT_EQ(gone->problem->params.at("name"), "Display i1");

  // A listing that fails doesn't fail the run: its error becomes the result's problem, with the
  // code unchanged.
  host.listing = fail(Problem("endpointKeyRejected").into_error());
  auto rejected = run(host, "i1");
  ASSERT_TRUE(rejected);
  EXPECT_FALSE(rejected->ok);
  EXPECT_EQ(rejected->problem->code, "endpointKeyRejected");
  // Holds for all three runs: none of them sent the image model a smoke request.
  EXPECT_TRUE(host.tested.empty());
}

}  // namespace
}  // namespace zqv::shim
