#include "apps/desktop/roles/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "zqv-core/base/log.hpp"

namespace zqv::desktop {
namespace {

using ModuleMain = int (*)(int, char**);

int report_unloadable(std::string_view file, std::string_view reason) {
  log::line("[quorlin] ", fmt::format("couldn't start: {} can't be loaded: {}", file, reason));
  return 1;
}

}  // namespace

int run_module(std::string_view file, const std::vector<std::string>& argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return report_unloadable(file, ec.message());
  const auto path = exe.parent_path() / std::string(file);

  // Loaded for the life of the process: never closed.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return report_unloadable(file, ::dlerror());
  const auto entry = reinterpret_cast<ModuleMain>(::dlsym(module, std::string(kModuleEntry).c_str()));
  if (entry == nullptr) return report_unloadable(file, ::dlerror());

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return entry(static_cast<int>(argv.size()), args.data());
}

}  // namespace zqv::desktop
