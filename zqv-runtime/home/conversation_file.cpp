/*
 * Decides whether a requested file may be read for a conversation, and reads HTML files within a
 * size limit. The folder is checked against the known ones first, then the path as given, then the
 * path it resolves to. Only that resolved path is handed on and opened. Refusals carry the
 * caller's code, the requested path and a short reason.
 */
#include "zqv-runtime/home/conversation_file.hpp"

#include <sys/stat.h>

#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {}  // namespace

Error conversation_file_refusal(std::string_view code, std::string_view path, std::string_view detail) {
  return Problem(code).with_str_param("path", path).with_detail(detail).into_error();
}

Result<stdfs::path> check_conversation_file(const std::vector<stdfs::path>& known_folders, const stdfs::path& folder,
                                            std::string_view requested, std::string_view code, KindTest is_kind,
                                            std::string_view kind_text) {
  auto refuse = [&](std::string_view detail) { return fail(conversation_file_refusal(code, requested, detail)); };

  // Both sides are resolved before they are compared, so two spellings of one folder match. A
  // known folder that can't be resolved is passed over.
  Result<stdfs::path> conversation = fs::canonical_path(folder);
  if (!conversation) return refuse("folder missing");
  bool known = false;
  for (const stdfs::path& candidate : known_folders) {
    Result<stdfs::path> resolved = fs::canonical_path(candidate);
    if (resolved && *resolved == *conversation) {
      known = true;
      break;
    }
  }
  if (!known) return refuse("not a conversation's folder");

  const stdfs::path path(requested);
  if (!path.is_absolute() || !is_kind(path)) return refuse(kind_text);
  std::error_code ec;
  // Looks at the last path component itself, before resolving would hide that it is a link. Links
  // in earlier components are followed and judged by where they lead.
  const stdfs::file_status own = stdfs::symlink_status(path, ec);
  if (ec || own.type() == stdfs::file_type::not_found) return refuse("missing");
  if (own.type() == stdfs::file_type::symlink) return refuse("a link");
  Result<stdfs::path> resolved = fs::canonical_path(path);
  if (!resolved) return refuse("missing");

  const stdfs::file_status target = stdfs::symlink_status(*resolved, ec);
  // Compared by whole components, so "/a/bc" doesn't count as inside "/a/b". The kind is tested
  // again because the resolved name may differ from the requested one.
  if (!ec && target.type() == stdfs::file_type::regular && fs::starts_with_components(*resolved, *conversation) &&
      is_kind(*resolved))
    return std::move(resolved).value();
  return refuse("outside the folder");
}

Result<std::optional<std::string>> read_at_most(const stdfs::path& path, std::uint64_t limit) {
  // Opened without following a link, so a file swapped for one after a
  // check is refused rather than read.
  ZQV_TRY(fs::File file, fs::open_no_follow(path, fs::Open::read));
  struct stat info {};
  // Asks the open descriptor, not the path, so the size belongs to the file that is read below.
  if (::fstat(file.fd(), &info) != 0) return fail(fs::os_error("read the size of", path, errno));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::optional<std::string>();

  std::string bytes;
  // One byte over the limit shows growth after the size check: with a limit of 10, 10 bytes read
  // are accepted and 11 are refused.
  bytes.resize(limit + 1);
  std::size_t filled = 0;
  // A read may return less than asked for, so it repeats until the end of the file or a full
  // buffer.
  while (filled < bytes.size()) {
    ZQV_TRY(const std::size_t got, file.read_some(bytes.data() + filled, bytes.size() - filled));
    if (got == 0) break;
    filled += got;
  }
  if (filled > limit) return std::optional<std::string>();  // it grew meanwhile
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_conversation_html(const std::vector<stdfs::path>& known_folders, const stdfs::path& folder,
                                           std::string_view requested) {
  constexpr std::string_view code = "htmlRefused";
  ZQV_TRY(const stdfs::path path,
          check_conversation_file(known_folders, folder, requested, code, is_html_path, "not an HTML file"));
  ZQV_TRY(std::optional<std::string> bytes, read_at_most(path, kMaxHtmlBytes));
  // An empty optional means over the limit and becomes a refusal, while a failed open or read has
  // already returned its own error.
  if (!bytes) return fail(conversation_file_refusal(code, requested, "too large"));
  return text::to_valid_utf8(*bytes);
}

bool is_html_path(const stdfs::path& path) {
  const std::string extension = path.extension().string();
  // A file named just ".html" has no extension by the library's rules and is refused, while
  // "page.HTM" passes.
  if (extension.empty()) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  return text::equal_ascii_ci(bare, "htm") || text::equal_ascii_ci(bare, "html");
}

}  // namespace zqv::runtime::home
