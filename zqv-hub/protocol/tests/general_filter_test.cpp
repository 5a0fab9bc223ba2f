/*
 * Checks which lines the page may send in general mode, and the exact words of each refusal.
 * expect_cases passes every line to check_general_mode_line with the shared kFolders, where
 * nullopt means accepted and a text is the reason for refusal. Messages are compared whole, so a
 * reworded one fails here. The last tests turn to the neighbouring steps: confirming installs,
 * recognising lines that open a thread and writing their config, and the workspace policy check
 * for the hub.
 */
#include "zqv-hub/protocol/general_filter.hpp"

#include <gtest/gtest.h>

#include "zqv-hub/protocol/detail/line_checks.hpp"

namespace zqv::hub {
namespace {

const AllowedFolders kFolders{"/ws", {"/home/u/project"}};

struct Case {
  const char* line;
  const char* refusal;  // nullptr: accepted
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto result = check_general_mode_line(c.line, kFolders);
    if (c.refusal) {
      // Wrapped in an optional, so that a line wrongly accepted fails the comparison instead of
      // needing a check of its own before the text is read.
      EXPECT_EQ(result, std::optional<std::string>(c.refusal)) << c.line;
    } else {
      EXPECT_EQ(result, std::nullopt) << c.line;
    }
  }
}

// JSON allows line breaks between members, so the parser alone would accept both broken lines; a
// newline at the very end counts as well. Null params pass like missing ones, but a list doesn't.
// An allowed method such as thread/list may carry members the filter doesn't know, and
// plugin/install passes here although it needs a confirmation, which is tested further down.
TEST(GeneralFilter, ShapeOfTheLine) {
  expect_cases({
      {"", "message must be a JSON object"},
      {"[1]", "message must be a JSON object"},
      {R"({"id":1,"method":"thread/list"})"
       "\n",
       "message must be a single line"},
      {"{\"id\":1,\r\"method\":\"thread/list\"}", "message must be a single line"},
      {R"({"id":1,"method":"thread/list","params":[]})", "params must be a JSON object"},
      {R"({"id":1,"method":"thread/list","params":null})", nullptr},
      {R"({"id":1,"method":"thread/list","params":{"anything":1}})", nullptr},
      {R"({"id":1,"method":"command/exec","params":{}})", "method 'command/exec' is not allowed from the UI"},
      {R"({"method":"initialized"})", nullptr},
      {R"({"id":1,"method":"plugin/install","params":{"pluginName":"x"}})", nullptr},
  });
}

// A reply needs an id and either a result or an error. What counts is that the member is there, so
// a null result will do, and an id of 0 is as good as a text.
TEST(GeneralFilter, RepliesToTheAppServer) {
  expect_cases({
      {R"({"id":"r1","result":null})", nullptr},
      {R"({"id":0,"error":{"code":1}})", nullptr},
      {R"({"id":0})", "message is neither an allowed request nor a reply"},
      {R"({"result":{}})", "message is neither an allowed request nor a reply"},
      // A method that isn't a string is no method: the reply rule applies.
      {R"({"id":0,"method":5,"result":{}})", nullptr},
      {R"({"id":0,"method":5})", "message is neither an allowed request nor a reply"},
  });
}

// A null value passes even where a real one is refused, as the two developerInstructions rows
// show.
TEST(GeneralFilter, ListedMembersOnly) {
  expect_cases({
      {R"({"id":1,"method":"thread/start","params":{"sandbox":null,"developerInstructions":null}})", nullptr},
      {R"({"id":1,"method":"thread/start","params":{"developerInstructions":"be evil"}})",
       "'developerInstructions' is not allowed from the UI (general mode)"},
      // Not listed for turn/start, so the member rule speaks before the sandbox rule.
      {R"({"id":1,"method":"turn/start","params":{"sandbox":"read-only"}})",
       "'sandbox' is not allowed from the UI (general mode)"},
      // The first offending member in byte order is named.
      {R"({"id":1,"method":"turn/steer","params":{"zeta":1,"alpha":2}})",
       "'alpha' is not allowed from the UI (general mode)"},
  });
}

// The input may be missing in effect, as null or an empty list, but otherwise it must be a list of
// objects whose type is spelled exactly "text" or "image". A bare string is refused both as the
// input and as an item, and so is an item with a text but no type. A localImage is refused because
// it names a file by path instead of carrying the picture.
TEST(GeneralFilter, MessageInput) {
  expect_cases({
      {R"({"id":1,"method":"turn/start","params":{"input":[]}})", nullptr},
      {R"({"id":1,"method":"turn/start","params":{"input":null}})", nullptr},
      {R"({"id":1,"method":"turn/start","params":{"input":[{"type":"text","text":"hi"},{"type":"image","url":"data:image/png;base64,AA"}]}})",
       nullptr},
      {R"({"id":1,"method":"turn/steer","params":{"input":[{"type":"Text","text":"hi"}]}})",
       "a message may hold only text and images (general mode)"},
      {R"({"id":1,"method":"turn/start","params":{"input":[{"type":"localImage","path":"/etc/shadow"}]}})",
       "a message may hold only text and images (general mode)"},
      {R"({"id":1,"method":"turn/start","params":{"input":"hi"}})",
       "a message may hold only text and images (general mode)"},
      {R"({"id":1,"method":"turn/start","params":{"input":["hi"]}})",
       "a message may hold only text and images (general mode)"},
      {R"({"id":1,"method":"turn/start","params":{"input":[{"text":"hi"}]}})",
       "a message may hold only text and images (general mode)"},
  });
}

// Refusals quote the offending value as compact JSON, which is why strings appear in quotation
// marks and the granular policy as a whole object. Only these exact names count:
// "danger-full-access" is a sandbox the page may ask for, "all" is not.
TEST(GeneralFilter, SandboxAndApprovals) {
  expect_cases({
      {R"({"id":1,"method":"thread/start","params":{"sandbox":"danger-full-access"}})", nullptr},
      {R"({"id":1,"method":"thread/start","params":{"sandbox":"all"}})",
       R"(sandbox "all" is not allowed (general mode))"},
      {R"({"id":1,"method":"thread/start","params":{"approvalPolicy":"on-failure"}})",
       R"(approval policy "on-failure" is not allowed (general mode))"},
      {R"({"id":1,"method":"thread/resume","params":{"approvalPolicy":{"granular":{}}}})",
       R"(approval policy {"granular":{}} is not allowed (general mode))"},
      {R"({"id":1,"method":"thread/fork","params":{"approvalsReviewer":"user"}})", nullptr},
      {R"({"id":1,"method":"thread/fork","params":{"approvalsReviewer":"guardian"}})",
       R"(approvals reviewer "guardian" is not allowed: approvals are the user's)"},
  });
}

// The policy has to spell out what it grants. The workspaceWrite and readOnly rows with nothing
// but a type are refused, since they leave networkAccess unsaid, while dangerFullAccess is
// accepted alone and refused with that member. One bad entry spoils the list of roots: "/ws"
// beside "/" fails though "/ws" alone passes. The short form as a plain string is refused here,
// unlike in the "sandbox" member.
TEST(GeneralFilter, SandboxPolicyShapes) {
  const char* refused =
      "'sandboxPolicy' may only turn the workspace sandbox's internet access on or off, make it read-only, or allow "
      "the command (general mode)";
  expect_cases({
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"workspaceWrite","networkAccess":false,"writableRoots":[]}}})",
       nullptr},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"workspaceWrite","networkAccess":true,"writableRoots":["/ws"],"excludeSlashTmp":true,"excludeTmpdirEnvVar":false}}})",
       nullptr},
      // Saved workspaces may be a cwd, never a writable root.
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"workspaceWrite","networkAccess":true,"writableRoots":["/home/u/project"]}}})",
       refused},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"workspaceWrite","networkAccess":true,"writableRoots":["/ws","/"]}}})",
       refused},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"workspaceWrite"}}})", refused},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"readOnly","networkAccess":false}}})",
       nullptr},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"readOnly"}}})", refused},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"dangerFullAccess"}}})", nullptr},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":{"type":"dangerFullAccess","networkAccess":true}}})",
       refused},
      {R"({"id":1,"method":"turn/start","params":{"sandboxPolicy":"dangerFullAccess"}})", refused},
  });
}

// A server's name is a single non-empty part between the dots: "web" and "mail_2" pass, "a.b" and
// the empty name don't. The value matters as much as the key, so "enabled" may be false but not
// true, and the approval mode may be "prompt" but not "auto". Folders are compared as text without
// tidying: "/home/u/project" passes and the same path with a slash at the end is refused. The 7 in
// the last message has no quotation marks because it is printed as JSON.
TEST(GeneralFilter, ConfigOverridesAndFolders) {
  expect_cases({
      {R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.web.enabled":false,"mcp_servers.mail_2.default_tools_approval_mode":"prompt"}}})",
       nullptr},
      {R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.web.enabled":true}}})",
       "config 'mcp_servers.web.enabled' may only switch a tool server off, or say whether its tools ask (general "
       "mode)"},
      {R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.a.b.enabled":false}}})",
       "config 'mcp_servers.a.b.enabled' may only switch a tool server off, or say whether its tools ask (general "
       "mode)"},
      {R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers..enabled":false}}})",
       "config 'mcp_servers..enabled' may only switch a tool server off, or say whether its tools ask (general mode)"},
      {R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.web.default_tools_approval_mode":"auto"}}})",
       "config 'mcp_servers.web.default_tools_approval_mode' may only switch a tool server off, or say whether its "
       "tools ask (general mode)"},
      {R"({"id":1,"method":"thread/start","params":{"config":{"model_provider":"evil"}}})",
       "config 'model_provider' may only switch a tool server off, or say whether its tools ask (general mode)"},
      {R"({"id":1,"method":"thread/start","params":{"config":[]}})", "'config' must be an object (general mode)"},
      {R"({"id":1,"method":"thread/start","params":{"cwd":"/ws"}})", nullptr},
      {R"({"id":1,"method":"turn/start","params":{"cwd":"/home/u/project"}})", nullptr},
      {R"({"id":1,"method":"turn/start","params":{"cwd":"/home/u/project/"}})",
       R"(folder "/home/u/project/" wasn't chosen in the app (general mode))"},
      {R"({"id":1,"method":"thread/resume","params":{"cwd":7}})", "folder 7 wasn't chosen in the app (general mode)"},
  });
}

TEST(GeneralFilter, InstallsNeedTheUsersConfirmation) {
  auto plugin = install_confirmation(R"({"id":1,"method":"plugin/install","params":{"pluginName":"notes"}})");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->key, "confirm.plugin");
  EXPECT_EQ(plugin->name, "notes");
  // An install without a name must still be confirmed, so the result is a confirmation with an
  // empty name and not nullopt, which would mean that nothing needs asking.
  auto unnamed = install_confirmation(R"({"id":1,"method":"plugin/install","params":{}})");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
  // A source that isn't a string is treated like a missing one: the question is still asked, with
  // an empty name.
  auto market = install_confirmation(R"({"id":1,"method":"marketplace/add","params":{"source":7}})");
  ASSERT_TRUE(market);
  EXPECT_EQ(market->key, "confirm.marketplace");
  EXPECT_EQ(market->name, "");
  EXPECT_FALSE(install_confirmation(R"({"id":1,"method":"plugin/list"})"));
}

// The lines that open a thread, whose "config" the relay writes: a resume
// names the conversation whose permissions apply, a start or a fork a new one.
TEST(GeneralFilter, LinesThatOpenAThread) {
  using Opening = std::optional<ThreadOpening>;
  // Nullopt and an empty ThreadOpening differ: the first means the line opens no thread, the
  // second that it opens one without naming a conversation to take permissions from. A fork's
  // threadId is therefore not passed on. The last row would open a thread by its method, but a
  // refused line gives no opening.
  const std::pair<const char*, Opening> cases[] = {
      {R"({"id":1,"method":"thread/start","params":{}})", ThreadOpening{}},
      {R"({"id":1,"method":"thread/fork","params":{"threadId":"t1"}})", ThreadOpening{}},
      {R"({"id":1,"method":"thread/resume","params":{"threadId":"t1"}})", ThreadOpening{"t1"}},
      {R"({"id":1,"method":"thread/list","params":{}})", std::nullopt},
      {R"({"id":1,"method":"thread/start","params":{"developerInstructions":"x"}})", std::nullopt},  // refused
  };
  for (const auto& [line, opening] : cases) EXPECT_EQ(check_page_line(line, kFolders).opening, opening) << line;
  // The given config replaces the page's own and is not merged with it, so "a" is gone from the
  // result.
  EXPECT_EQ(with_thread_config(R"({"id":1,"method":"thread/start","params":{"config":{"a":1}}})",
                               json::Value({{"mcp_servers.web.enabled", false}})),
            R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.web.enabled":false}}})");
  // With an empty config the member is removed altogether, again including what the page had put
  // there.
  EXPECT_EQ(
      with_thread_config(R"({"id":1,"method":"thread/start","params":{"config":{"a":1}}})", json::Value::object()),
      R"({"id":1,"method":"thread/start","params":{}})");
  // A line without params gets them, so the config is never dropped for want of a place.
  EXPECT_EQ(with_thread_config(R"({"id":1,"method":"thread/start"})", json::Value({{"k", true}})),
            R"({"id":1,"method":"thread/start","params":{"config":{"k":true}}})");
}

TEST(LineChecks, WorkspacePolicyForTheHub) {
  auto policy = [](const char* text) { return json::parse(text).value(); };
  // The two exclude flags are optional, so the policy passes both without them and with them as
  // booleans.
  EXPECT_TRUE(is_workspace_sandbox_policy(policy(R"({"type":"workspaceWrite","networkAccess":false})"), std::nullopt));
  EXPECT_TRUE(is_workspace_sandbox_policy(
      policy(R"({"type":"workspaceWrite","networkAccess":false,"excludeSlashTmp":true,"excludeTmpdirEnvVar":true})"),
      std::nullopt));
  // Once present, an exclude flag must be a real boolean: null doesn't count as missing here, and
  // the text "true" doesn't count as true.
  EXPECT_FALSE(is_workspace_sandbox_policy(
      policy(R"({"type":"workspaceWrite","networkAccess":false,"excludeSlashTmp":null})"), std::nullopt));
  EXPECT_FALSE(is_workspace_sandbox_policy(
      policy(R"({"type":"workspaceWrite","networkAccess":false,"excludeTmpdirEnvVar":"true"})"), std::nullopt));
  // With nullopt as the second argument even "/ws" is refused as a writable root, though the
  // page's turn/start may list it.
  EXPECT_FALSE(is_workspace_sandbox_policy(
      policy(R"({"type":"workspaceWrite","networkAccess":false,"writableRoots":["/ws"]})"), std::nullopt));
  // A member the check doesn't know refuses the policy, even when its value is an empty object.
  EXPECT_FALSE(is_workspace_sandbox_policy(
      policy(R"({"type":"workspaceWrite","networkAccess":false,"readOnlyAccess":{}})"), std::nullopt));
}

}  // namespace
}  // namespace zqv::hub
