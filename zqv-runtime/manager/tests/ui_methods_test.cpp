// The methods the page may reach through `runtime_call`: the agent's launch
// (with the shim's key) is not among them, and everything the front end
// names is.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/regex.hpp"
#include "zqv-runtime/manager/api.hpp"

namespace zqv::runtime {
namespace {

bool listed(std::string_view method) {
  const auto methods = runtime_ui_methods();
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

std::string refusal(std::string_view method) {
  Result<void> checked = check_ui_method(method);
  return checked ? "ok" : Problem::from_error(checked.error()).text();
}

// The runtime methods named by quoted text in the front end's own code: its
// calls, and the method names it hands to the helpers that call. Tests and
// the in-memory stand-ins for the back end are not the page.
std::set<std::string> methods_the_front_end_names() {
  const char* source = std::getenv("ZQV_SOURCE_DIR");
  const std::filesystem::path root = std::filesystem::path(source ? source : ".") / "frontend" / "src";
  Result<text::Regex> quoted = text::Regex::compile(R"(['"]([A-Za-z]+)['"])");
  EXPECT_TRUE(quoted);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string file = entry.path().filename().string();
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    const bool code = file.ends_with(".ts") || file.ends_with(".tsx");
    if (!entry.is_regular_file() || !code || file.find(".test.") != std::string::npos ||
        relative.starts_with("test/") || file.starts_with("fake"))
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (const text::Match& match : quoted->find_all(body)) {
      const std::string name(*match.group(1));
      if (is_runtime_method(name)) names.insert(name);
    }
  }
  return names;
}

TEST(RuntimeUiMethods, ThePageCannotReachTheAgentsLaunch) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"status", "ok"},
      {"addHubModel", "ok"},
      {"codexLaunch", "badRequest: runtime method 'codexLaunch' is not available to the UI"},
      {"Status", "badRequest: runtime method 'Status' is not available to the UI"},
      {"status ", "badRequest: runtime method 'status ' is not available to the UI"},
      {"", "badRequest: runtime method '' is not available to the UI"},
  };
  for (const auto& [method, expected] : cases) EXPECT_EQ(refusal(method), expected) << method;
  EXPECT_TRUE(is_runtime_method("codexLaunch")) << "the desktop itself still asks for it";
  for (std::string_view method : runtime_ui_methods()) EXPECT_TRUE(is_runtime_method(method)) << method;
}

TEST(RuntimeUiMethods, EveryMethodTheFrontEndNamesIsListed) {
  const std::set<std::string> named = methods_the_front_end_names();
  // Direct calls and a method handed to a helper ("removeModel" comes from the model card's plan).
  for (const char* known : {"status", "connectAddons", "setDefaultImageModel", "removeModel"})
    EXPECT_TRUE(named.contains(known)) << known << " wasn't found: the scan no longer sees the front end's calls";
  for (const std::string& name : named) EXPECT_TRUE(listed(name)) << name << " is called by the page but refused";
}

}  // namespace
}  // namespace zqv::runtime
