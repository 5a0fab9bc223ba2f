#include "zqv-runtime/manager/downloads/models_folder.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/json/text_kind.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime {
namespace {

// The kernel's own interfaces shown as files: what looks like a folder
// there holds no model, and writing into it changes the system.
bool system_interface(const std::filesystem::path& folder) {
  struct statfs about {};
  if (::statfs(folder.c_str(), &about) != 0) return false;
  constexpr decltype(about.f_type) kInterfaces[] = {
      PROC_SUPER_MAGIC,    SYSFS_MAGIC,    DEBUGFS_MAGIC,      TRACEFS_MAGIC,  SECURITYFS_MAGIC,
      SELINUX_MAGIC,       SMACK_MAGIC,    PSTOREFS_MAGIC,     EFIVARFS_MAGIC, CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC, BINFMTFS_MAGIC, DEVPTS_SUPER_MAGIC, NSFS_MAGIC,     BPF_FS_MAGIC,
  };
  return std::find(std::begin(kInterfaces), std::end(kInterfaces), about.f_type) != std::end(kInterfaces);
}

// Creates a file of a name no one else uses in the folder and removes it
// again: what permission bits say can be wrong (root, a read-only mount, an
// access list), the attempt can't. 0, or the errno it failed with.
int create_file_in(const std::filesystem::path& folder) {
  std::string name = (folder / ".quorlin-write-check-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(name.c_str());
  return 0;
}

// Whether the folder itself holds a model file (a ".gguf" one). A folder of
// a great many entries is looked at no further than its first ten thousand.
bool holds_model_files(const std::filesystem::path& folder) {
  constexpr int kLooked = 10'000;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  int looked = 0;
  for (; !ec && entries != std::filesystem::directory_iterator() && looked < kLooked; entries.increment(ec), ++looked) {
    const std::filesystem::path& path = entries->path();
    if (text::ascii_lower(path.extension().string()) == ".gguf" && entries->is_regular_file(ec)) return true;
  }
  return false;
}

}  // namespace

Result<ModelsFolderUse> check_models_folder(const std::filesystem::path& folder) {
  const auto refused = [&folder](std::string why) {
    return fail(Problem("modelsDirUnusable")
                    .with_string_param("path", text::quoted_input(text::path_text(folder)))
                    .with_detail(why)
                    .into_error());
  };
  // Before any file-system call: a path of megabytes is refused at once.
  if (std::optional<std::string> why = json::text_fault(json::TextKind::path, folder.native()))
    return refused("the path " + *why);
  if (!folder.is_absolute()) return refused("not a whole path");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return refused(fs::system_message(ec.value()));
  if (!std::filesystem::is_directory(folder, ec)) return refused("not a folder");
  if (system_interface(folder)) return refused("a folder of the system's own, not one for files");
  const int failed = create_file_in(folder);
  if (failed == 0) return ModelsFolderUse::downloads;
  if (holds_model_files(folder)) return ModelsFolderUse::read_only;
  return refused("no file can be made there: " + fs::system_message(failed));
}

}  // namespace zqv::runtime
