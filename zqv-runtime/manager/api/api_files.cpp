#include "zqv-core/problem/problem.hpp"
#include "zqv-image/image.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"
#include "zqv-runtime/manager/api/detail/attachments.hpp"

namespace zqv::runtime {
namespace {

struct NamedData {
  std::string name;
  std::string bytes;
};

// The attachment's name and decoded bytes.
Result<NamedData> attachment_of(const dispatch::Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  // Read in place: the data may be tens of megabytes.
  ZQV_TRY(const json::Value* data, p.value("data"));
  if (data == nullptr || !data->is_string())
    return fail(Problem::bad_request("parameter 'data' is missing").into_error());
  ZQV_TRY(std::string bytes, decode_attachment_data(name, data->get_ref<const std::string&>()));
  return NamedData{std::move(name), std::move(bytes)};
}

Result<SavedFile> saved_under_workspace(const Manager& m, const NamedData& file) {
  ZQV_TRY(std::filesystem::path saved, save_attachment(m.folders().workspace_dir_path(), file.name, file.bytes));
  return SavedFile{path_to_slash_text(saved)};
}

// A file for the agent to read with the documents role's tools.
Result<SavedFile> save_attachment_method(const MethodCall& c, Manager& m) {
  ZQV_TRY(std::optional<McpServerView> documents, home::find_mcp_server(m.codex_home(), "documents"));
  if (!documents || !documents->enabled) return fail(Problem("documentsOff").into_error());
  ZQV_TRY(NamedData file, attachment_of(c.params));
  return saved_under_workspace(m, file);
}

// A picture for a model that takes pictures. Only the kinds such models
// read are kept: a GIF or SVG is refused, whatever its name says.
Result<SavedFile> save_image_attachment_method(const MethodCall& c, Manager& m) {
  if (!m.images_accepted()) return fail(Problem("imagesOff").into_error());
  ZQV_TRY(NamedData file, attachment_of(c.params));
  const std::optional<std::string_view> mime = image::sniff_image_mime(file.bytes);
  if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp")
    return fail(Problem("attachmentNotImage").with_param("name", clean_attachment_name(file.name)).into_error());
  return saved_under_workspace(m, file);
}

}  // namespace

void add_file_methods(MethodTable& table) {
  const std::vector<dispatch::Param> file = {param::name("name").like(R"("a.txt")"),
                                             param::body("data").like(R"("eA==")")};
  table.add("saveAttachment", blocking(save_attachment_method), {.params = file})
      .add("saveImageAttachment", blocking(save_image_attachment_method),
           {.params = file,
            .kept = "a picture goes with a message as a data URL, which the agent reads itself; no screen saves one "
                    "under the workspace"});
}

}  // namespace zqv::runtime
