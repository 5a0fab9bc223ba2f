/*
 * Builds the web tool's parts and serves them over standard input and output, returning the exit
 * code. One WebHttp is shared by search and page fetching, and the optional test origin is handed
 * to the client, the search settings and the fetch context alike, so they agree on where requests
 * go. WebHooks then passes each listing or call on to the tool functions.
 */
#include "zqv-web/lib.hpp"

#include <cstdlib>
#include <thread>

#include "zqv-core/base/log.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"
#include "zqv-web/detail/renderer_client.hpp"
#include "zqv-web/detail/search.hpp"
#include "zqv-web/detail/tool_args.hpp"
#include "zqv-web/detail/tools.hpp"
#include "zqv-web/detail/web_http.hpp"
#include "zqv-web/system_lookup.hpp"

namespace zqv::web {
namespace {

class WebHooks final : public mcp::ToolHooks {
 public:
  explicit WebHooks(WebServer server) : server_(std::move(server)) {}

  mcp::CallOutcome list() override { return web_tool_list(); }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker& asker) override {
    return call_web_tool(server_, call, asker);
  }

  // Logs the tool's name, outcome and time, but not its arguments. A result without isError counts
  // as ok.
  void called(const mcp::ToolCall& call, const json::Value& result, std::uint64_t ms) override {
    const bool failed = result.value("isError", false);
    log::line("zqv-web: ", call.name + (failed ? " failed in " : " ok in ") + std::to_string(ms) + " ms");
  }

 private:
  WebServer server_;
};

}  // namespace

int web_main(const Result<std::filesystem::path>& app_folder, std::shared_ptr<secrets::CredentialStore> store) {
  if (!app_folder) {
    log::line("[web] ", "no app folder: " + app_folder.error().message());
    return 1;
  }
  std::optional<std::string> test_origin;
  if (const char* origin = std::getenv("ZQV_TEST_WEB_ORIGIN")) {
    // Only a loopback origin is taken. Any other value is logged and ignored, and the role runs as
    // if the variable were unset.
    if (url::is_loopback_test_origin(origin)) {
      test_origin = origin;
      log::line("[web] ", std::string("search and pages from the test origin ") + origin);
    } else {
      log::line("[web] ", "ignoring ZQV_TEST_WEB_ORIGIN: not a loopback address");
    }
  }
  WebHttpOptions options;
  options.test_origin = test_origin;
  Result<std::shared_ptr<WebHttp>> http = WebHttp::create(std::move(options));
  if (!http) {
    log::line("[web] ", "stopped: " + http.error().full_text());
    return 1;
  }
  constexpr std::size_t kSearchBodyCap = 2 * 1024 * 1024;
  // The lambda holds its own shared pointer, so the client lives as long as the searcher. Search
  // answers are capped at 2 MiB, 2,097,152 bytes.
  SearchTransport transport = [http = *http](const SearchPost& post) { return http->post(post, kSearchBodyCap); };
  SearchClock clock;
  clock.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  auto searcher = std::make_shared<Searcher>(SearchConfig::for_origin(test_origin), std::move(transport), clock);
  FetchContext fetch;
  fetch.http = *http;
  fetch.workspace = *app_folder / "workspace";
  fetch.cache = std::make_shared<PageCache>();
  fetch.test_origin = test_origin;
  fetch.lookup = system_lookup;
  fetch.opener = std::make_shared<RendererClient>(RendererClient::command_from_env(), false);
  WebHooks hooks(WebServer{*app_folder, std::move(store), std::move(searcher), std::move(fetch)});
  return mcp::serve_stdio(mcp::profiles::web(), hooks);
}

}  // namespace zqv::web
