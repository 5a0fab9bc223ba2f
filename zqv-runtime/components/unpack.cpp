/*
 * Reads an archive entry by entry with libarchive and writes the contents below one destination
 * folder. For each entry the raw name is first split into checked parts, then the folders on its
 * way are searched for links, and only then is anything created. Files and links are made relative
 * to an open parent folder, after whatever had their name was removed, so existing files are
 * replaced rather than written into. The first refused entry or failed call ends the run. Tar and
 * zip share this path but differ in their rules for names and links.
 */
#include "zqv-runtime/components/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"

namespace zqv::runtime::components {
namespace {

using Parts = std::vector<std::string>;

// The read size for archives on disk; one held in memory doesn't use it.
constexpr std::size_t kReadBlock = 32 * 1024;

// Changes A to Z only and leaves other bytes alone, so the result doesn't depend on the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Joins the first `count` parts, which must not exceed parts.size(). A count one short of the size
// gives an entry's parent folder; zero gives an empty path.
std::filesystem::path join(const Parts& parts, std::size_t count) {
  std::filesystem::path out;
  for (std::size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}
std::filesystem::path join(const Parts& parts) { return join(parts, parts.size()); }

// Tar paths: only "." and plain names; the top folder goes.
std::optional<Parts> tar_inner_parts(std::string_view raw) {
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  Parts parts;
  bool top = true;
  std::size_t start = 0;
  // When no "/" is left, `end` becomes raw.size() and `start` moves one past it, which ends the
  // loop. A trailing "/" leaves one more round with an empty part, which is skipped:
  // "python/./bin//x" gives "bin", "x".
  while (start <= raw.size()) {
    const std::size_t end = std::min(raw.find('/', start), raw.size());
    const std::string_view part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay inside, as in "p/a/../b".
    if (part == "..") return std::nullopt;
    // The first plain name is dropped whatever it is. "README" alone therefore gives an empty
    // list, which unpack_entry tells apart from a refused name.
    if (top) top = false;
    else parts.emplace_back(part);
  }
  return parts;
}

// Zip names: "/" and "\" both separate; ".." may not climb above the folder.
std::optional<Parts> zip_parts(std::string raw) {
  // Done before the checks, so that they and the split below have one separator to deal with.
  for (char& c : raw)
    if (c == '\\') c = '/';
  // A colon in second place marks a drive prefix such as "C:", which would make the name absolute
  // on Windows.
  if (raw.empty() || raw.front() == '/' || (raw.size() >= 2 && raw[1] == ':')) return std::nullopt;
  Parts parts;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t end = std::min(raw.find('/', start), raw.size());
    const std::string part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../c" pushes "a", pops it and ends as "c"; "a/../../b" finds the list empty at the
      // second ".." and is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return parts;
}

// A symbolic link's target, read against the entry's folder, must stay
// inside: ".." may only lead the target (or follow another "..").
bool symlink_target_stays_inside(const Parts& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // How many folders lie between the component folder and the link: 1 for "bin/up". From there
  // "../lib/x" goes 1, 0, 1, 2 and passes, while "../../x" meets ".." at 0 and fails.
  std::size_t depth = entry.empty() ? 0 : entry.size() - 1;
  bool pushed = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // After a name, ".." is refused as well, because that name could be a link itself; the
      // kernel would then climb from wherever it leads and the count would mean nothing.
      if (depth == 0 || pushed) return false;
      --depth;
    } else {
      ++depth;
      pushed = true;
    }
  }
  return true;
}

// Holds the state of one unpacking: construct it and call run() once. `bytes_` is a view, so the
// caller's buffer must stay alive until run() returns.
class Unpacker {
 public:
  // `bytes`: the archive in memory, `archive` then only names it in messages.
  Unpacker(std::filesystem::path archive, std::filesystem::path destination, ArchiveFormat format,
           std::optional<std::string_view> bytes = std::nullopt)
      : archive_(std::move(archive)), destination_(std::move(destination)), format_(format), bytes_(bytes) {}

  Result<void> run() {
    // Every entry is resolved from this open folder, so it has to be opened before the loop
    // starts.
    ZQV_TRY(root_, fs::open_no_follow(destination_, fs::Open::directory));
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    // One format is enabled, the one that format_ names, so the name rules chosen later fit what
    // libarchive parses.
    if (format_ == ArchiveFormat::tar_gz) {
      archive_read_support_filter_gzip(reader.get());
      archive_read_support_format_tar(reader.get());
    } else {
      archive_read_support_format_zip(reader.get());
    }
    const int opened = bytes_ ? archive_read_open_memory(reader.get(), bytes_->data(), bytes_->size())
                              : archive_read_open_filename(reader.get(), archive_.c_str(), kReadBlock);
    if (opened != ARCHIVE_OK) return fail(shown() + ": " + archive_error_string(reader.get()));
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) return {};
      // libarchive's codes get lower as trouble grows. An entry that comes with a mere warning is
      // still unpacked; failed and fatal results stop the run.
      if (status < ARCHIVE_WARN) return fail(shown() + ": " + archive_error_string(reader.get()));
      ZQV_CHECK(unpack_entry(reader.get(), entry));
    }
  }

 private:
  std::string shown() const { return archive_.string(); }
  Failure refuse(std::string_view what, std::string_view name) const {
    return fail(shown() + " has " + std::string(what) + ": " + std::string(name));
  }

  Result<void> unpack_entry(struct archive* reader, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which both splitters refuse.
    const std::string name = raw_name ? raw_name : "";
    const bool tar = format_ == ArchiveFormat::tar_gz;
    const std::optional<Parts> parts = tar ? tar_inner_parts(name) : zip_parts(name);
    if (!parts) return refuse("an unsafe path", name);
    const mode_t type = archive_entry_filetype(entry);
    // Some zip entries mark a folder only by the slash at the end of the name, so that counts
    // whatever their type says.
    const bool folder = type == AE_IFDIR || (!tar && (name.ends_with('/') || name.ends_with('\\')));
    // No parts left means the entry is the component folder itself. For a folder there is nothing
    // to make; a file would have no name to be written under.
    if (parts->empty()) {
      if (folder) return {};
      return refuse(tar ? "a file outside its folder" : "an unsafe path", name);
    }
    const std::filesystem::path inner = join(*parts);
    // Comes before anything is created for the entry. It looks at the folders on the way, not at
    // the last part.
    ZQV_CHECK(reject_link_on_path(destination_, inner));
    if (folder) {
      ZQV_TRY(fs::File made, fs::open_beneath(root_, inner, fs::Open::directory, true));
      return {};
    }

    // Checked before the type, because a hard link entry can be typed as a regular file; going on
    // would create an empty file.
    if (const char* hard = archive_entry_hardlink(entry); tar && hard != nullptr)
      return copy_hard_link(name, *parts, hard);
    if (type == AE_IFLNK) {
      const char* target_raw = archive_entry_symlink(entry);
      const std::string target = target_raw ? target_raw : "";
      // A zip carries the link's text; it becomes a plain file of that text.
      if (!tar) return write_file(*parts, target, 0644);
      if (!symlink_target_stays_inside(*parts, target))
        return fail(shown() + " has an unsafe link: " + name + " -> " + target);
      return write_symlink(*parts, target);
    }
    // Devices, pipes and sockets have no place in a component.
    if (type != AE_IFREG && type != 0) return refuse("an unsafe path", name);
    // Keeps the read, write and execute bits and drops setuid, setgid and sticky: 04755 becomes
    // 0755. A mode of 0 falls back to 0644, as the file would otherwise be unreadable.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    ZQV_TRY(fs::File file, create_file(*parts, mode != 0 ? mode : 0644));
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // Blocks come with their own offset and may skip over holes in a sparse file, hence pwrite
      // at that offset rather than plain appending.
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(shown() + ": " + archive_error_string(reader));
      const char* bytes = static_cast<const char*>(block);
      // A short write goes on from `done` and an interrupted one is repeated. Zero counts as an
      // error, since repeating it could loop for ever.
      for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(file.fd(), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(fs::os_error("write", destination_ / inner, errno));
        done += static_cast<std::size_t>(n);
      }
    }
    // Returning the result of close() makes a failure reported there fail the entry.
    return file.close();
  }

  // The parent folder of an entry, made as needed, reached without links.
  Result<fs::File> parent_of(const Parts& parts) {
    // An entry directly in the component folder has no parent parts, and join would give an empty
    // path.
    if (parts.size() == 1) return fs::open_no_follow(destination_, fs::Open::directory);
    return fs::open_beneath(root_, join(parts, parts.size() - 1), fs::Open::directory, true);
  }

  // Removes what has the entry's name (a file or link; never a folder).
  Result<void> clear_name(const fs::File& parent, const std::string& name) {
    // Nothing there to remove is fine. Called without AT_REMOVEDIR, unlinkat won't take a folder
    // away, so a file entry named like an existing folder fails here.
    if (::unlinkat(parent.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
      return fail(fs::os_error("replace", parent.path() / name, errno));
    return {};
  }

  // Removing the name first lets O_EXCL insist on a brand-new file: should something appear under
  // that name in between, the open fails instead of writing into it. The process umask still
  // applies to `mode`.
  Result<fs::File> create_file(const Parts& parts, mode_t mode) {
    ZQV_TRY(fs::File parent, parent_of(parts));
    ZQV_CHECK(clear_name(parent, parts.back()));
    const int fd =
        ::openat(parent.fd(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(fs::os_error("create", destination_ / join(parts), errno));
    return fs::File(fd, destination_ / join(parts));
  }

  Result<void> write_file(const Parts& parts, std::string_view bytes, mode_t mode) {
    ZQV_TRY(fs::File file, create_file(parts, mode));
    ZQV_CHECK(file.write_all(bytes));
    return file.close();
  }

  // Stores the target as given, so symlink_target_stays_inside must have accepted it for these
  // parts before this is called.
  Result<void> write_symlink(const Parts& parts, const std::string& target) {
    ZQV_TRY(fs::File parent, parent_of(parts));
    ZQV_CHECK(clear_name(parent, parts.back()));
    if (::symlinkat(target.c_str(), parent.fd(), parts.back().c_str()) != 0)
      return fail(fs::os_error("create the link", destination_ / join(parts), errno));
    return {};
  }

  // A hard link becomes a copy of a file this archive already unpacked.
  Result<void> copy_hard_link(const std::string& name, const Parts& parts, const std::string& target) {
    if (target.empty()) return refuse("a hard link with no target", name);
    // The target names another entry of the archive, so it loses its top folder in the same way:
    // "python/bin/python3.13" is looked up as "bin/python3.13".
    const std::optional<Parts> source = tar_inner_parts(target);
    if (!source) return fail(shown() + " has an unsafe link: " + name + " -> " + target);
    const auto not_unpacked = [&] {
      return fail(shown() + " has a hard link to a file it hasn't unpacked: " + name + " -> " + target);
    };
    if (source->empty()) return not_unpacked();
    auto from = fs::open_beneath(root_, join(*source), fs::Open::read);
    struct stat st {};
    // The type is read from the open descriptor, so the file checked is the file read. Folders and
    // other non-files are reported like a missing source.
    if (!from || ::fstat(from->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return not_unpacked();
    // The contents are in memory before write_file removes the old name, so even a link that names
    // itself keeps its bytes.
    ZQV_TRY(std::string bytes, from->read_all());
    return write_file(parts, bytes, st.st_mode & 0777);
  }

  std::filesystem::path archive_;
  std::filesystem::path destination_;
  ArchiveFormat format_;
  std::optional<std::string_view> bytes_;
  fs::File root_;
};

}  // namespace

// Looks at the last path component alone; a folder called "x.tgz" on the way has no effect.
ArchiveFormat archive_format(const std::filesystem::path& archive) {
  const std::string name = lower_ascii(archive.filename().string());
  return name.ends_with(".tar.gz") || name.ends_with(".tgz") ? ArchiveFormat::tar_gz : ArchiveFormat::zip;
}

Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination) {
  return Unpacker(archive, destination, archive_format(archive)).run();
}

// The format is passed in because `name` serves for messages only and needs no particular ending.
Result<void> unpack_archive_bytes(std::string_view bytes, const std::filesystem::path& name, ArchiveFormat format,
                                  const std::filesystem::path& destination) {
  return Unpacker(name, destination, format, bytes).run();
}

Result<void> reject_link_on_path(const std::filesystem::path& destination, const std::filesystem::path& relative) {
  std::filesystem::path on_the_way = destination;
  const std::filesystem::path folders = relative.parent_path();
  // For "a/b/c" this looks at "a" and "a/b" below the destination, but neither at "c" nor at the
  // destination itself.
  for (const auto& part : folders) {
    on_the_way /= part;
    struct stat st {};
    // lstat describes the link rather than what it points to. A folder that doesn't exist yet
    // passes, since it will be made later.
    if (::lstat(on_the_way.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(relative.string() + " would be unpacked through a link");
  }
  return {};
}

}  // namespace zqv::runtime::components
