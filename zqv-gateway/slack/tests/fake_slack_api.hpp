#pragma once
// A Slack Web API and file host on loopback for the Slack tests: each path
// answers with the replies scripted for it, one after the other (the last
// one repeats), and every request is kept. An unscripted method answers
// {"ok":false,"error":"unknown_method"}.

#include <string>
#include <vector>

#include "zqv-core/http/tests/loopback_fixture.hpp"
#include "zqv-core/http/tests/scripted_routes.hpp"
#include "zqv-gateway/slack/client.hpp"

namespace zqv::gateway::slack {

inline const Tokens kTokens{"xapp-1-APP-secret", "xoxb-BOT-secret"};

inline std::string api_path(std::string_view method) { return "/api/" + std::string(method); }

class FakeSlackApi : public http::testing::ScriptedRoutes {
 public:
  FakeSlackApi() : ScriptedRoutes({200, R"({"ok":false,"error":"unknown_method"})"}) {}

  void ok(std::string_view method, std::string members = "") {
    reply(api_path(method), 200, R"({"ok":true)" + (members.empty() ? "" : "," + members) + "}");
  }
  using ScriptedRoutes::requests;
  std::vector<http::ServerRequest> requests(std::string_view path_or_method) const {
    std::vector<http::ServerRequest> found;
    for (auto& request : requests()) {
      if (request.path == path_or_method || request.path == api_path(path_or_method)) found.push_back(request);
    }
    return found;
  }
  std::size_t request_count() const { return requests().size(); }
};

// A Slack client on a fake that serves both the Web API ("/api/...") and
// the file host ("/files/...").
inline std::shared_ptr<SlackClient> fake_client(const http::Server& server, SlackTimeouts timeouts = {}) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  timeouts.connect = std::chrono::seconds(2);
  auto made = SlackClient::create(origin + "/api/", origin + "/files/", kTokens, timeouts);
  EXPECT_TRUE(made);
  return *made;
}

}  // namespace zqv::gateway::slack
