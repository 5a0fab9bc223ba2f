// The media library's methods: pictures of a conversation's folder, library
// pictures whole or as previews, and pages of the library. Each reads its
// files on the blocking pool.

#include "zqv-core/async/semaphore.hpp"
#include "zqv-runtime/home/media_files.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<MediaRef> picture_file(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string folder, c.params.required<std::string>("folder"));
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  std::vector<std::filesystem::path> roots{settings.folders().workspace_dir_path()};
  for (std::filesystem::path& workspace : settings.workspaces()) roots.push_back(std::move(workspace));
  return home::import_picture(roots, folder, settings.folders().media_dir_path(), path);
}

Result<FileUrl> url_object(Result<std::string> url) {
  if (!url) return fail(std::move(url).error());
  return FileUrl{std::move(*url)};
}

Result<FileUrl> media_file(const MethodCall& c, const RuntimeFolders& folders) {
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  return url_object(home::media_file_data_url(folders.media_dir_path(), path));
}

// A full Images page asks for every preview at once. At most three are made
// at a time in the whole app, the others waiting their turn in the order
// they came, so the rest of the blocking pool stays free for the page's
// other calls (a settings save, a question to the person).
async::Semaphore& preview_turns() {
  static async::Semaphore turns(3);
  return turns;
}

MethodTask<FileUrl> media_thumb(const MethodCall& c, const RuntimeFolders& folders) {
  Result<std::string> path = c.params.required<std::string>("path");
  if (!path) co_return fail(std::move(path).error());
  async::Permit turn = co_await preview_turns().acquire();
  auto make = [&folders, &path] { return home::media_thumbnail_data_url(folders.media_dir_path(), *path); };
  Result<std::string> url = co_await c.blocking(std::move(make));
  co_return url_object(std::move(url));
}

Result<ImagePage> media_library(const MethodCall& c, const RuntimeFolders& folders) {
  // Only text counts: any other "before" means the first page.
  ZQV_TRY(const json::Value* before, c.params.value("before"));
  ZQV_TRY(const json::Value* before_id, c.params.value("beforeId"));
  const std::optional<std::string> cursor =
      before && before->is_string() ? std::optional<std::string>(before->get<std::string>()) : std::nullopt;
  const std::string id = before_id && before_id->is_string() ? before_id->get<std::string>() : std::string();
  return home::list_media_page(folders.media_dir_path(), cursor, id);
}

}  // namespace

void add_media_methods(MethodTable& table) {
  const auto path = param::path("path").like(R"("pictures/a.png")");
  table.add("pictureFile", blocking(picture_file), {.params = {param::path("folder"), path}})
      .add("mediaFile", blocking(media_file), {.params = {path}})
      .add("mediaThumb", awaiting(media_thumb), {.params = {path}})
      .add("mediaLibrary", blocking(media_library),
           {.params = {param::id("before").optional(), param::id("beforeId").optional()}});
}

}  // namespace zqv::runtime
