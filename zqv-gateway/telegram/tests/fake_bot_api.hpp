#pragma once
// A Bot API on loopback for the Telegram tests: each path answers with the
// replies scripted for it, one after the other (the last one repeats), and
// every request is kept. An unscripted path answers 404.

#include <string>
#include <vector>

#include "zqv-core/http/tests/loopback_fixture.hpp"
#include "zqv-core/http/tests/scripted_routes.hpp"

namespace zqv::gateway::telegram {

inline constexpr std::string_view kToken = "123456:SECRET-token";

inline std::string method_path(std::string_view method) {
  return "/bot" + std::string(kToken) + "/" + std::string(method);
}

class FakeBotApi : public http::testing::ScriptedRoutes {
 public:
  FakeBotApi()
      : ScriptedRoutes(
            {404, R"({"ok":false,"error_code":404,"description":"Not Found"})", {}, "text/plain; charset=utf-8"}) {}

  using ScriptedRoutes::requests;
  std::vector<http::ServerRequest> requests(std::string_view method) const {
    std::vector<http::ServerRequest> found;
    for (auto& request : requests()) {
      if (request.path == method_path(method)) found.push_back(request);
    }
    return found;
  }
};

}  // namespace zqv::gateway::telegram
