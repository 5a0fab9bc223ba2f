// The methods the page may reach through `runtime_call`: the agent's launch
// (with the shim's key) is not among them.
#include <gtest/gtest.h>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

// GoogleTest makes a new fixture object for each test, so every test gets its own folder and its
// own manager. The inherited call() stands for the desktop's path and page_call() for the page's
// path, which lets one test compare the two on the same manager.
class RuntimeUiMethods : public testing::ManagerCallTest {
 protected:
  RuntimeUiMethods() : manager_(Manager::create(testing::base_manager_options(root_.path()))) {}
  Manager& manager() override { return *manager_; }

  // What the page's call answers: "ok" or the problem's text.
  std::string page_call(std::string_view method) {
    async::Runtime& runtime = call_runtime();
    Result<json::Value> r = async::wait_on(
        runtime.executor(),
        runtime_page_call(*manager_, confirmer_, runtime.blocking_pool(), std::string(method), json::Value::object()));
    return r ? "ok" : Problem::from_error(r.error()).text();
  }

  // Declared before manager_ because members are initialised in declaration order and the
  // constructor hands root_.path() to the manager. Destruction runs the other way, so this
  // fixture's hold on the manager ends before the folder object does.
  test::TempDir root_;
  std::shared_ptr<Manager> manager_;
};

TEST_F(RuntimeUiMethods, ThePageCannotReachTheAgentsLaunch) {
  // The near misses show that names are matched exactly: a capital letter, a trailing space or an
  // empty name is refused, and the problem text repeats the name unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"status", "ok"},
      {"codexLaunch", "badRequest: runtime method 'codexLaunch' is not available to the UI"},
      {"Status", "badRequest: runtime method 'Status' is not available to the UI"},
      {"status ", "badRequest: runtime method 'status ' is not available to the UI"},
      {"", "badRequest: runtime method '' is not available to the UI"},
  };
  for (const auto& [method, expected] : cases) EXPECT_EQ(page_call(method), expected) << method;
  const MethodTable::Entry* launch = runtime_methods().find("codexLaunch");
  ASSERT_NE(launch, nullptr) << "the desktop itself still asks for it";
  EXPECT_FALSE(launch->page_reaches());
  EXPECT_TRUE(call("codexLaunch")) << "the desktop's own call reaches it";
  for (const auto& [name, entry] : runtime_methods().entries())
    EXPECT_EQ(entry.page_reaches(), name != "codexLaunch") << name << ": only the launch is the app's own";
}

}  // namespace
}  // namespace zqv::runtime
