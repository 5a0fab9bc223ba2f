/*
 * Stores what chats send in the workspace and reads files for the router, refusing paths that lead
 * elsewhere. save() walks to the target through opened folders and puts a file in place by
 * renaming a finished copy. Both read methods turn their argument into a path and leave the checks
 * to read_file_inside(), which resolves the path, reads, and then resolves it again to see that
 * nothing moved.
 */
#include "zqv-hub/inbox.hpp"

#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/paths.hpp"

namespace zqv::hub {
namespace {

Error refused(std::string_view why) { return Error(std::string(why)); }

}  // namespace

Result<std::string> FolderInbox::save(std::string_view channel, std::string_view month, std::string_view name,
                                      std::string_view bytes) {
  const std::string folder = "inbox/" + channel_folder(channel) + "/" + std::string(month);
  const std::string rel = folder + "/" + std::string(name);
  ZQV_TRY(fs::File workspace, fs::open_file(workspace_, fs::Open::directory));
  ZQV_TRY(fs::File dir, fs::open_beneath(workspace, folder, fs::Open::directory, true));
  // The rename below would replace a link, not follow it; still, a link
  // there means someone tampers with the folder, so nothing is saved.
  if (auto own = fs::identity_of(workspace_ / rel, false); own && own->is_link) return fail(refused("a link"));
  // The same content saved twice gives the same path without a write; other content under that
  // name is replaced below.
  if (auto existing = fs::open_beneath(dir, std::string(name), fs::Open::read)) {
    auto content = existing->read_all();
    if (content && crypto::sha256(*content) == crypto::sha256(bytes)) return rel;
  }
  // Written beside the target and renamed once closed, so a write that fails halfway leaves
  // nothing under the real name.
  const std::string part = fs::temp_path_for(std::string(name), fs::TempName::dot_pid_part).string();
  {
    ZQV_TRY(fs::File out, fs::open_beneath(dir, part, fs::Open::create_or_replace, false, 0644));
    ZQV_CHECK(out.write_all(bytes));
    ZQV_CHECK(out.close());
  }
  ZQV_CHECK(fs::rename_beneath(dir, part, std::string(name)));
  return rel;
}

Result<std::string> FolderInbox::read_workspace_file(std::string_view path, std::size_t limit) {
  const std::filesystem::path given(path);
  // A relative path counts from the workspace, an absolute one is taken as it is.
  return read_file_inside(workspace_, given.is_absolute() ? given : workspace_ / given, limit, "inbox");
}

Result<std::string> FolderInbox::read_media_file(std::string_view path, std::size_t limit) {
  if (!media_) return fail(refused("there is no media folder"));
  const std::filesystem::path given(path);
  if (!given.is_absolute()) return fail(refused("not an absolute path"));
  return read_file_inside(*media_, given, limit, std::nullopt);
}

Result<std::string> read_file_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                                     std::size_t limit, std::optional<std::string_view> excluded) {
  ZQV_TRY(const fs::FileIdentity own, fs::identity_of(path, false));
  if (own.is_link) return fail(refused("a link"));
  ZQV_TRY(const std::filesystem::path root, fs::canonical_path(folder));
  // Both paths are resolved before they are compared, so with the folder /ws the path
  // /ws/a/../../x counts as /x and is refused.
  ZQV_TRY(const std::filesystem::path real, fs::canonical_path(path));
  if (!fs::starts_with_components(real, root)) return fail(refused("outside its folder"));
  if (excluded && fs::starts_with_components(real, root / *excluded)) return fail(refused("from the chat"));

  ZQV_TRY(fs::File file, fs::open_no_follow(real, fs::Open::read));
  ZQV_TRY(const fs::FileIdentity before, fs::identity(file));
  if (before.is_directory || before.size > limit) return fail(refused("not a file this size"));
  std::string bytes;
  bytes.reserve(before.size);
  char buffer[65536];
  while (true) {
    ZQV_TRY(const std::size_t n, file.read_some(buffer, sizeof buffer));
    if (n == 0) break;
    bytes.append(buffer, n);
    // The file may grow after its size was checked, so the limit is checked again with each piece.
    if (bytes.size() > limit) return fail(refused("too large"));
  }

  ZQV_TRY(const fs::FileIdentity own_after, fs::identity_of(path, false));
  if (own_after.is_link) return fail(refused("changed while read"));
  ZQV_TRY(const std::filesystem::path real_after, fs::canonical_path(path));
  if (real_after != real) return fail(refused("changed while read"));
  // Compares what the path leads to now with the file that was opened, so the bytes of a file
  // replaced meanwhile are not returned.
  ZQV_TRY(const fs::FileIdentity after, fs::identity_of(real_after, true));
  if (after != before) return fail(refused("changed while read"));
  return bytes;
}

}  // namespace zqv::hub
