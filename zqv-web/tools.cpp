/*
 * Runs one tool call from name to result: an unknown name is refused, consent is asked, and only
 * then does the search or the fetch go out. Settings and key are read anew on each call, so a
 * change takes effect with the next one.
 */
#include "zqv-web/detail/tools.hpp"

#include "zqv-web/detail/consent.hpp"
#include "zqv-web/detail/search.hpp"
#include "zqv-web/detail/settings.hpp"
#include "zqv-web/detail/tool_args.hpp"

namespace zqv::web {
namespace {

ToolOutput run_search(Searcher& searcher, const SearchArgs& args, const std::optional<std::string>& key) {
  auto answer = searcher.search(args.query, args.max_results, args.when, key);
  if (answer.index() == 0) return {std::move(std::get<0>(answer)), false};
  return {std::move(std::get<1>(answer)), true};
}

}  // namespace

mcp::CallOutcome call_web_tool(const WebServer& server, const mcp::ToolCall& call, mcp::Asker& asker) {
  if (call.name != "search" && call.name != "fetch") return mcp::CallError{-32602, "Unknown tool: " + call.name};
  // Read before consent is asked, because having a key decides which service the question names;
  // the same key then goes to the search.
  const std::optional<std::string> key = read_tavily_key(server.app_folder, *server.secrets);
  if (std::optional<ToolOutput> refused =
          ask_web_consent(call.meta, server.app_folder, asker, key ? "Tavily" : "DuckDuckGo"))
    return refused->into_result();
  if (call.name == "search") {
    const SearchArgs args = read_search_args(call.arguments);
    ToolOutput output = run_search(*server.searcher, args, key);
    // Added only when a phrase was given, nothing came of it, and the search itself worked.
    if (!args.when_text.empty() && !args.when && !output.is_error)
      output.text += when_not_understood_note(args.when_text);
    return output.into_result();
  }
  const bool browser = load_web_settings(server.app_folder).web.browser;
  const FetchArgs args = read_fetch_args(call.arguments);
  return fetch_page(server.fetch, args.url, args.offset, browser).into_result();
}

}  // namespace zqv::web
