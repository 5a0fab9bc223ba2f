/*
 * Runs check_hub_request on small JSON requests and expects either nothing, which means accepted,
 * or one exact refusal text, so rewording a refusal breaks these tests. Three sets of limits, from
 * the defaults to the widest, are tried on the same params to show what each set adds. Tables of
 * cases go through expect_cases, which parses the params and makes one call per row, while the
 * config tests build their params in code around a fixed valid base. The last test passes the
 * output of servers_config through the same check, so the builder and the rules have to change
 * together. Nothing is carried from one case to the next.
 */
#include "zqv-hub/protocol/request_rules.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {
namespace request_rules_test {

// Default limits name no directory, so a cwd that isn't null is refused. On turn/start they also
// refuse the read-only sandbox, full access and the approval policy "never".
const RequestLimits kRouter{};
// The members are set by position and three of them are bare booleans, so reordering RequestLimits
// would still compile but change what these constants allow. This set adds one directory, the
// read-only sandbox on turn/start and the policy "never", yet still refuses full access.
const RequestLimits kScheduler{{"/home/u/project"}, true, false, false};
// With the last two flags on as well, full access and the tool approval mode "approve" are
// accepted. Both flags are on together here, so these tests don't show which one allows what.
const RequestLimits kTask{{"/home/u/project"}, true, true, true};

// Holds bare pointers, so the texts must outlive the expect_cases call. String literals do, as
// they last for the whole program.
struct Case {
  const char* method;
  const char* params;
  const char* refusal;  // nullptr: accepted
};

// Text that isn't valid JSON fails the test and is printed. EXPECT_TRUE doesn't leave the
// function, so the return must still avoid reading a failed result, and hands back a default value
// instead.
json::Value parsed(const char* text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Rows share one assertion line, so the method and params are added to each failure message;
// without them a failing row couldn't be told from its neighbours.
void expect_cases(const RequestLimits& limits, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto result = check_hub_request(c.method, parsed(c.params), limits);
    if (c.refusal) {
      // Wrapping the pointer in an optional string compares the text itself. The whole refusal has
      // to match, not just a part of it.
      EXPECT_EQ(result, std::optional<std::string>(c.refusal)) << c.method << " " << c.params;
    } else {
      EXPECT_EQ(result, std::nullopt) << c.method << " " << c.params;
    }
  }
}

// The turn the router starts for a chat message.
constexpr const char* kRouterTurn =
    R"({"threadId":"t1","input":[{"type":"text","text":"hi"},{"type":"image","url":"data:image/png;base64,AA=="}],)"
    R"("clientUserMessageId":"m1","additionalContext":{"sender":{"kind":"untrusted","value":"Ann"}},)"
    R"("approvalPolicy":"untrusted","sandboxPolicy":{"type":"workspaceWrite","networkAccess":false},)"
    R"("responsesapiClientMetadata":{"zqv_surface":"telegram"}})";

// The method is judged before the params: thread/fork with null params is refused for its name.
// Null params are accepted for turn/interrupt, while a list is refused on thread/read. An unknown
// key passes on thread/read, unlike on turn/steer further down.
TEST(RequestRules, MethodsAndParamsShape) {
  expect_cases(kRouter, {
                            {"command/exec", "{}", "method 'command/exec' is not one the hub sends"},
                            {"thread/fork", "null", "method 'thread/fork' is not one the hub sends"},
                            {"thread/read", "[]", "params must be a JSON object"},
                            {"thread/read", R"({"anything":1})", nullptr},
                            {"turn/interrupt", "null", nullptr},
                            {"thread/list", R"({"limit":5})", nullptr},
                        });
}

TEST(RequestRules, TurnStartSandboxAndApprovalWidenOnlyForTheScheduler) {
  // The approval policy here is one the router may use, so its refusal can only come from the
  // sandbox.
  const char* read_only = R"({"sandboxPolicy":{"type":"readOnly","networkAccess":false},"approvalPolicy":"untrusted"})";
  // The reverse: a workspace sandbox with internet is allowed, which leaves "never" as the only
  // reason to refuse.
  const char* never = R"({"sandboxPolicy":{"type":"workspaceWrite","networkAccess":true},"approvalPolicy":"never"})";
  const char* full = R"({"sandboxPolicy":{"type":"dangerFullAccess"},"approvalPolicy":"on-request"})";
  // One text covers every sandbox fault: missing, null, of another type, without networkAccess, or
  // with an entry in writableRoots. An empty writableRoots list and excludeSlashTmp are accepted.
  const char* sandbox_text = "turn/start must state the workspace sandbox, with internet on or off";
  const char* approval_text = "turn/start must state the approval policy: on-request or untrusted";
  expect_cases(
      kRouter,
      {
          {"turn/start", kRouterTurn, nullptr},
          {"turn/start", read_only, sandbox_text},
          {"turn/start", never, approval_text},
          {"turn/start", full, sandbox_text},
          {"turn/start", R"({"approvalPolicy":"untrusted"})", sandbox_text},
          {"turn/start", R"({"sandboxPolicy":null,"approvalPolicy":"untrusted"})", sandbox_text},
          {"turn/start", R"({"sandboxPolicy":{"type":"workspaceWrite","networkAccess":false}})", approval_text},
          {"turn/start", R"({"sandboxPolicy":{"type":"workspaceWrite","networkAccess":false},"approvalPolicy":null})",
           approval_text},
          {"turn/start", R"({"sandboxPolicy":{"type":"workspaceWrite"},"approvalPolicy":"untrusted"})", sandbox_text},
          {"turn/start",
           R"({"sandboxPolicy":{"type":"workspaceWrite","networkAccess":false,"writableRoots":["/"]},"approvalPolicy":"untrusted"})",
           sandbox_text},
          {"turn/start",
           R"({"sandboxPolicy":{"type":"workspaceWrite","networkAccess":false,"writableRoots":[],"excludeSlashTmp":true},"approvalPolicy":"untrusted"})",
           nullptr},
          {"turn/start",
           R"({"sandboxPolicy":{"type":"readOnly","networkAccess":false,"x":1},"approvalPolicy":"untrusted"})",
           sandbox_text},
      });
  // The same three params as for the router, so that only the limits differ. Full access gets the
  // same text as before.
  expect_cases(kScheduler, {
                               {"turn/start", read_only, nullptr},
                               {"turn/start", never, nullptr},
                               {"turn/start", full, sandbox_text},
                           });
  expect_cases(kTask, {{"turn/start", full, nullptr}});
}

TEST(RequestRules, ListedKeysCwdAndNulls) {
  // Directories are compared after tidying the path: "/home/u/project/" and "/home/u//project/."
  // both count as "/home/u/project". The parent "/home/u" does not match.
  expect_cases(
      kScheduler,
      {
          {"thread/start", R"({"sandbox":"workspace-write","approvalPolicy":"never","cwd":"/home/u/project/"})",
           nullptr},
          {"thread/start", R"({"sandbox":"workspace-write","approvalPolicy":"never","cwd":"/home/u//project/."})",
           nullptr},
          {"thread/start", R"({"sandbox":"workspace-write","approvalPolicy":"never","cwd":"/home/u"})",
           "'cwd' is not allowed on thread/start"},
          {"thread/resume",
           R"({"threadId":"t","sandbox":"read-only","approvalPolicy":"untrusted","cwd":"/home/u/project"})", nullptr},
      });
  // A null value counts as an absent key, so "cwd":null and "model":null pass where a real value
  // is refused. It can't stand in for a required key, though: a null sandboxPolicy is refused
  // above. Which keys are allowed depends on the method: "model" passes on turn/start but not on
  // turn/steer.
  expect_cases(
      kRouter,
      {
          {"thread/start", R"({"sandbox":"workspace-write","approvalPolicy":"untrusted","cwd":null})", nullptr},
          {"thread/start", R"({"sandbox":"workspace-write","approvalPolicy":"untrusted","cwd":"/home/u/project"})",
           "'cwd' is not allowed on thread/start"},
          {"thread/start", R"({"sandbox":"danger-full-access","approvalPolicy":"untrusted"})",
           "thread/start must state the sandbox: workspace-write or read-only"},
          {"thread/resume", R"({"threadId":"t","approvalPolicy":"untrusted"})",
           "thread/resume must state the sandbox: workspace-write or read-only"},
          {"thread/resume", R"({"threadId":"t","sandbox":"read-only","approvalPolicy":"never"})",
           "thread/resume must state the approval policy: on-request or untrusted"},
          {"turn/steer", R"({"threadId":"t","model":"gpt"})", "'model' is not allowed on turn/steer"},
          {"turn/steer", R"({"threadId":"t","model":null,"input":[]})", nullptr},
          // The first offending key in byte order is named.
          {"turn/steer", R"({"threadId":"t","zeta":1,"alpha":2})", "'alpha' is not allowed on turn/steer"},
          {"thread/queue/add", R"({"threadId":"t","input":[{"type":"text","text":"x"}],"clientUserMessageId":"c"})",
           nullptr},
          {"thread/queue/delete", R"({"threadId":"t","queuedSubmissionId":"q","input":[]})",
           "'input' is not allowed on thread/queue/delete"},
          {"turn/start",
           R"({"model":"m","sandboxPolicy":{"type":"workspaceWrite","networkAccess":false},"approvalPolicy":"on-request"})",
           nullptr},
      });
  // Null params are treated as an object with no keys, so the refusal is about the missing sandbox
  // and not about the shape. The sandbox is looked at before the approval policy, which is missing
  // too. Even the widest limits don't lift this.
  EXPECT_EQ(check_hub_request("thread/start", json::Value(), kTask),
            std::optional<std::string>("thread/start must state the sandbox: workspace-write or read-only"));
}

TEST(RequestRules, InputContextMetadataAndReviewer) {
  // Most rows use turn/steer because it needs no sandbox or approval policy, so the part under
  // test is the only thing to refuse. The two turn/start rows lack both and still get the metadata
  // text, which shows that the metadata is checked first.
  expect_cases(
      kRouter,
      {
          {"turn/steer", R"({"input":{"type":"text"}})", "input must be a list"},
          {"turn/steer", R"({"input":[{"type":"localImage","path":"/etc/passwd"}]})",
           "a message may hold only text and images"},
          {"turn/steer", R"({"input":["text"]})", "a message may hold only text and images"},
          {"turn/steer", R"({"input":[{"text":"no type"}]})", "a message may hold only text and images"},
          {"turn/steer", R"({"input":[{"type":"image","url":"https://example.com/a.png"}]})",
           "an image must be a data URL the hub encoded"},
          {"turn/steer", R"({"input":[{"type":"image","url":"data:text/plain,x"}]})",
           "an image must be a data URL the hub encoded"},
          {"turn/steer", R"({"input":[{"type":"image"}]})", "an image must be a data URL the hub encoded"},
          {"turn/steer", R"({"additionalContext":{}})", nullptr},
          {"turn/steer", R"({"additionalContext":[]})", "additionalContext must be an object"},
          {"turn/steer", R"({"additionalContext":{"a":{"kind":"trusted","value":"x"}}})",
           "additional context must be an untrusted string"},
          {"turn/steer", R"({"additionalContext":{"a":{"kind":"untrusted","value":5}}})",
           "additional context must be an untrusted string"},
          {"turn/steer", R"({"additionalContext":{"a":"plain"}})", "additional context must be an untrusted string"},
          {"turn/start", R"({"responsesapiClientMetadata":{"zqv_surface":"slack","other":"x"}})",
           "turn metadata may only name the surface"},
          {"turn/start", R"({"responsesapiClientMetadata":{"zqv_surface":1}})",
           "turn metadata may only name the surface"},
          {"thread/start", R"({"approvalsReviewer":"auto","sandbox":"read-only","approvalPolicy":"untrusted"})",
           "approvals are the user's"},
          {"thread/start", R"({"approvalsReviewer":"user","sandbox":"read-only","approvalPolicy":"untrusted"})",
           nullptr},
      });
}

TEST(RequestRules, ConfigMayOnlyTightenToolApproval) {
  // Everything thread/start requires, without the braces, so that a refusal can only be about the
  // config added after it.
  const char* base = R"("sandbox":"workspace-write","approvalPolicy":"untrusted")";
  auto with_config = [&](const char* config) {
    return std::string("{").append(base).append(",\"config\":").append(config).append("}");
  };
  // The two refusals are pointers into strings that live elsewhere in the test, while the config
  // text is owned.
  struct ConfigCase {
    std::string config;
    const char* router;  // refusal for the router, nullptr: accepted
    const char* task;    // refusal for a scheduled task
  };
  // Starts with the quote that closes the key's name; refusal puts the opening one in front,
  // giving "config 'model' may only make ...".
  const std::string refused = "' may only make an MCP server ask before its tools run, or switch it off";
  const auto refusal = [&](const std::string& key) { return "config '" + key + refused; };
  // These strings need names because the cases keep their c_str() pointers. Calling refusal inside
  // the table would leave pointers to strings already destroyed.
  const std::string approve = refusal("mcp_servers.mail.default_tools_approval_mode");
  const std::string enabled = refusal("mcp_servers.web.enabled");
  const std::string spaced = refusal("mcp_servers.my server.default_tools_approval_mode");
  const std::string dotted = refusal("mcp_servers.a.b.default_tools_approval_mode");
  const std::string unnamed = refusal("mcp_servers..enabled");
  const std::string model = refusal("model");
  // Each key is one flat dotted string, not nested objects. The server's name may hold a hyphen,
  // as in "web-1", but a space, a dot or an empty name is refused even when the value would only
  // tighten things. "enabled":true is refused for a task too, and one bad key refuses a config
  // whose other key is fine.
  const std::vector<ConfigCase> cases = {
      {R"({"mcp_servers.mail.default_tools_approval_mode":"prompt"})", nullptr, nullptr},
      {R"({"mcp_servers.mail.default_tools_approval_mode":"approve"})", approve.c_str(), nullptr},
      // Switching a server off only takes a tool away: the chats may too.
      {R"({"mcp_servers.web-1.enabled":false})", nullptr, nullptr},
      {R"({"mcp_servers.web.enabled":true})", enabled.c_str(), enabled.c_str()},
      {R"({"mcp_servers.my server.default_tools_approval_mode":"prompt"})", spaced.c_str(), spaced.c_str()},
      {R"({"mcp_servers.a.b.default_tools_approval_mode":"prompt"})", dotted.c_str(), dotted.c_str()},
      {R"({"mcp_servers..enabled":false})", unnamed.c_str(), unnamed.c_str()},
      {R"({"model":"x","mcp_servers.a.enabled":false})", model.c_str(), model.c_str()},
      {R"([])", "config must be an object", "config must be an object"},
  };
  for (const auto& c : cases) {
    auto params = parsed(with_config(c.config.c_str()).c_str());
    auto router = check_hub_request("thread/start", params, kRouter);
    auto task = check_hub_request("thread/start", params, kTask);
    EXPECT_EQ(router, c.router ? std::optional<std::string>(c.router) : std::nullopt) << c.config;
    EXPECT_EQ(task, c.task ? std::optional<std::string>(c.task) : std::nullopt) << c.config;
  }
}

// What each road builds from a conversation's permissions passes its own
// rules: the chat router's and a check's tools only ask more than the
// agent's configuration, a task's may also go ahead.
TEST(RequestRules, TheToolServersEachRoadGivesAConversationPassItsRules) {
  // Hides the outer Case inside this test. The limits are held by reference, which works because
  // they refer to constants that outlive the loop.
  struct Case {
    const RequestLimits& limits;
    ToolAsking asking;
  };
  const std::vector<std::string> servers = {"mail", "web", "skills"};
  for (const Case& c : {Case{kRouter, ToolAsking::Ask}, Case{kScheduler, ToolAsking::Ask},
                        Case{kScheduler, ToolAsking::AsConfigured}, Case{kTask, ToolAsking::GoAhead}}) {
    for (const char* method : {"thread/start", "thread/resume"}) {
      // The base suits thread/resume; thread/start gets it without the threadId. The method is a
      // plain pointer, so it is compared as a string_view to look at the text and not the address.
      json::Value params = parsed(R"({"threadId":"t","sandbox":"workspace-write","approvalPolicy":"untrusted"})");
      if (std::string_view(method) == "thread/start") params.erase("threadId");
      // Only the first element spells out std::pair; the list takes its type from it and the
      // others are converted. The config is overwritten in each round, so one params object serves
      // all three.
      for (const auto& [online, tools] : {std::pair{true, true}, {false, true}, {true, false}}) {
        params["config"] = servers_config(servers, {online, tools, c.asking});
        EXPECT_EQ(check_hub_request(method, params, c.limits), std::nullopt) << json::to_compact(params);
      }
    }
  }
  // The counterpart to the pairs above: tools that go ahead are refused under the scheduler's
  // limits, so the loop isn't passing merely because any config would.
  json::Value ahead = parsed(R"({"sandbox":"workspace-write","approvalPolicy":"untrusted"})");
  ahead["config"] = servers_config(servers, {true, true, ToolAsking::GoAhead});
  EXPECT_NE(check_hub_request("thread/start", ahead, kScheduler), std::nullopt);
}

}  // namespace request_rules_test
}  // namespace zqv::hub
