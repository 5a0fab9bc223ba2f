// The paths a model service the user added may be sent, as the service will
// read them.

#include "codex-responses-shim/server/detail/forward_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zqv::shim {
namespace {

TEST(ServiceForwardTarget, OnlyPathsThatStayUnderTheResponsesApiGo) {
  struct Case {
    std::string target;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases{
      {"/v1/responses/compact", "/v1/responses/compact"},
      {"/v1/responses/resp_1/cancel?x=../y", "/v1/responses/resp_1/cancel?x=../y"},  // a query is not a path
      {"/v1/responses/", "/v1/responses/"},
      {"/v1/responses/a/../compact", "/v1/responses/compact"},
      {"/v1/responses/./compact/.", "/v1/responses/compact/"},
      {"/v1/responses//compact", "/v1/responses/compact"},
      {"/v1/responses/a%2e/b", "/v1/responses/a%2e/b"},  // "a." is a name, not a dot segment
      // Dot segments that climb out, plain and encoded.
      {"/v1/responses/../../v1/files", std::nullopt},
      {"/v1/responses/..", std::nullopt},
      {"/v1/responses/%2e%2e/%2E%2E/v1/files", std::nullopt},
      {"/v1/responses/.%2e/files", std::nullopt},
      {"/v1/responses/%2e./files", std::nullopt},
      {"/v1/responses/..;x/files", std::nullopt},
      {"/v1/responses/..\\..\\v1\\files", std::nullopt},
      // Doubled slashes: a server that merges them before resolving would
      // climb further than one that keeps the empty segment.
      {"/v1/responses/a//../../files", std::nullopt},
      {"/v1/responses//../files", std::nullopt},
      {"//v1/responses/../files", std::nullopt},
      // Separators some servers decode after routing, and a cut-off path.
      {"/v1/responses/..%2f..%2fv1%2ffiles", std::nullopt},
      {"/v1/responses/x%5C..%5C..%5Cfiles", std::nullopt},
      {"/v1/responses/x#/../../../v1/files", std::nullopt},
      // Other places altogether.
      {"/v1/responses", std::nullopt},
      {"/v1/responsesX/y", std::nullopt},
      {"/v1/files", std::nullopt},
      {"/V1/Responses/x", std::nullopt},
      {"v1/responses/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_forward_target(c.target), c.sent) << c.target;
  }
}

}  // namespace
}  // namespace zqv::shim
