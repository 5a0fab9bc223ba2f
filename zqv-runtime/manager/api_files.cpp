/*
 * Saves a file the person attaches to a chat into the workspace folder and answers with its path,
 * written with forward slashes. The call is refused while the "documents" tool server is missing
 * or switched off. That check comes first, so nothing is decoded or written for a file the agent
 * could not read.
 */
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/attachments.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

// A file for the agent to read with the documents role's tools.
Result<json::Value> save_attachment_method(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::optional<McpServerView> documents, home::find_mcp_server(m.codex_home(), "documents"));
  if (!documents || !documents->enabled) return fail(Problem("documentsOff").into_error());
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  const json::Value* data = p.member("data");
  if (data == nullptr || !data->is_string())
    return fail(Problem::bad_request("parameter 'data' is missing").into_error());
  // The string check above must stay ahead of this, as get_ref needs the value to be a string. It
  // lends the encoded text without copying it.
  ZQV_TRY(std::string bytes, decode_attachment_data(name, data->get_ref<const std::string&>()));
  ZQV_TRY(std::filesystem::path saved, save_attachment(m.folders().workspace_dir_path(), name, bytes));
  return json::Value{{"path", path_to_slash_text(saved)}};
}

}  // namespace

void add_file_methods(HandlerTable& table) { table.emplace("saveAttachment", &save_attachment_method); }

}  // namespace zqv::runtime
