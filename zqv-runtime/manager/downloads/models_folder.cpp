#include "zqv-runtime/manager/downloads/models_folder.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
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
  // The page says why in its own words, by `reason`; the details keep only
  // the system's own message, where it has one.
  const auto refused = [&folder](std::string_view reason, std::string system_says = {}) {
    Problem problem = Problem("modelsDirUnusable")
                          .with_string_param("path", text::quoted_input(text::path_text(folder)))
                          .with_str_param("reason", reason);
    if (!system_says.empty()) problem = std::move(problem).with_detail(system_says);
    return fail(std::move(problem).into_error());
  };
  // Before any file-system call: a path of megabytes is refused at once.
  if (json::text_fault(json::TextKind::path, folder.native())) return refused("badPath");
  if (!folder.is_absolute()) return refused("notWhole");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::error_code is_folder_ec;
  const bool is_folder = std::filesystem::is_directory(folder, is_folder_ec);
  if (!is_folder && std::filesystem::exists(folder, is_folder_ec)) return refused("notFolder");
  if (ec) return refused("cantMake", fs::system_message(ec.value()));
  if (!is_folder) return refused("notFolder");
  if (system_interface(folder)) return refused("systemFolder");
  const int failed = create_file_in(folder);
  if (failed == 0) return ModelsFolderUse::downloads;
  if (holds_model_files(folder)) return ModelsFolderUse::read_only;
  return refused("notWritable", fs::system_message(failed));
}

}  // namespace zqv::runtime
