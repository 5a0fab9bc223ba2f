/*
 * Joins the stdio server to the media tool: media_main builds one hooks object from the app folder
 * and key reader, and the server passes list and call requests to it while serve_stdio runs.
 */
#include "zqv-media/lib.hpp"

#include "zqv-core/base/log.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"
#include "zqv-media/detail/tool.hpp"

namespace zqv::media {
namespace {

class MediaHooks final : public mcp::ToolHooks {
 public:
  explicit MediaHooks(MediaContext context) : context_(std::move(context)) {}

  mcp::CallOutcome list() override { return media_tool_list(); }

  mcp::CallOutcome call(const mcp::ToolCall& call, mcp::Asker& asker) override {
    return call_media_tool(call.name, call.arguments, call.meta, context_, asker);
  }

 private:
  // Calls on several threads share this context, so it stays unchanged after construction.
  const MediaContext context_;
};

}  // namespace

int media_main(const Result<std::filesystem::path>& app_folder, KeyReader read_key) {
  if (!app_folder) {
    log::line("[media] ", "no app folder: " + app_folder.error().full_text());
    return 1;
  }
  MediaHooks hooks(MediaContext{*app_folder, std::move(read_key)});
  return mcp::serve_stdio(mcp::profiles::media(), hooks);
}

}  // namespace zqv::media
