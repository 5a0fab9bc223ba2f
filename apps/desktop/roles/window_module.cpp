#include "apps/desktop/roles/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "zqv-core/base/log.hpp"

namespace zqv::desktop {
namespace {

using WindowMain = int (*)(int, char**);

int report_unloadable(std::string_view reason) {
  log::line("[quorlin] ", fmt::format("couldn't start: the window module can't be loaded: {}", reason));
  return 1;
}

}  // namespace

int run_window_module(const std::vector<std::string>& argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return report_unloadable(ec.message());
  const auto path = exe.parent_path() / kWindowModuleFile;

  // Loaded for the life of the process: never closed.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return report_unloadable(::dlerror());
  const auto entry = reinterpret_cast<WindowMain>(::dlsym(module, std::string(kWindowModuleEntry).c_str()));
  if (entry == nullptr) return report_unloadable(::dlerror());

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return entry(static_cast<int>(argv.size()), args.data());
}

}  // namespace zqv::desktop
