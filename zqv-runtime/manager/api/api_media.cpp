// The media library's methods: pictures of a conversation's folder, library
// pictures whole or as previews, and pages of the library. Each runs on the
// blocking pool and reads its files directly.

#include "zqv-runtime/home/media_files.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<json::Value> picture_file(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string folder, c.params.required<std::string>("folder"));
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  std::vector<std::filesystem::path> roots{settings.folders().workspace_dir_path()};
  for (std::filesystem::path& workspace : settings.workspaces()) roots.push_back(std::move(workspace));
  ZQV_TRY(MediaRef picture, home::import_picture(roots, folder, settings.folders().media_dir_path(), path));
  return value_of(picture);
}

Result<json::Value> url_object(Result<std::string> url) {
  if (!url) return fail(std::move(url).error());
  return json::Value{{"url", std::move(*url)}};
}

Result<json::Value> media_file(const MethodCall& c, const RuntimeFolders& folders) {
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  return url_object(home::media_file_data_url(folders.media_dir_path(), path));
}

Result<json::Value> media_thumb(const MethodCall& c, const RuntimeFolders& folders) {
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  return url_object(home::media_thumbnail_data_url(folders.media_dir_path(), path));
}

Result<json::Value> media_library(const MethodCall& c, const RuntimeFolders& folders) {
  // Only text counts: any other "before" means the first page.
  ZQV_TRY(const json::Value* before, c.params.value("before"));
  ZQV_TRY(const json::Value* before_id, c.params.value("beforeId"));
  const std::optional<std::string> cursor =
      before && before->is_string() ? std::optional<std::string>(before->get<std::string>()) : std::nullopt;
  const std::string id = before_id && before_id->is_string() ? before_id->get<std::string>() : std::string();
  return value_of(home::list_media_page(folders.media_dir_path(), cursor, id));
}

}  // namespace

void add_media_methods(MethodTable& table) {
  const auto path = param::string("path").like(R"("pictures/a.png")");
  table.add("pictureFile", blocking(picture_file), {.params = {param::string("folder"), path}, .reply = "MediaRef"})
      .add("mediaFile", blocking(media_file), {.params = {path}, .reply = "{url}"})
      .add("mediaThumb", blocking(media_thumb), {.params = {path}, .reply = "{url}"})
      .add(
          "mediaLibrary", blocking(media_library),
          {.params = {param::string("before").optional(), param::string("beforeId").optional()}, .reply = "MediaPage"});
}

}  // namespace zqv::runtime
