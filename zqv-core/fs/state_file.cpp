/*
 * Moves a state file that can't be used out of the way, so that the next save doesn't overwrite
 * it. set_aside_unusable calls set_aside, which gets its target from set_aside_path and renames,
 * then logs the outcome. set_aside_path takes its disk check and clock as functions, so it touches
 * neither by itself.
 */
#include "zqv-core/fs/state_file.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {
namespace {

// lstat doesn't follow links, so a dangling link still takes the name.
bool name_taken(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t unix_ms_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0, so no second "-" gets into the name.
  return ms < 0 ? 0 : ms;
}

std::string default_log_line(const SetAside& s) {
  if (s.kept_as)
    return fmt::format("{} can't be used ({}), so it starts empty; kept as {}", s.file.string(), s.reason,
                       s.kept_as->string());
  return fmt::format("{} can't be used ({}), so it starts empty; it couldn't be set aside: {}", s.file.string(),
                     s.reason, s.move_error ? s.move_error->full_text() : "");
}

}  // namespace

std::filesystem::path set_aside_path(const std::filesystem::path& file, const SetAsideNaming& naming,
                                     const std::function<bool(const std::filesystem::path&)>& taken,
                                     const std::function<std::int64_t()>& now_ms) {
  std::filesystem::path target = file;
  target += naming.suffix;
  // The disk is asked only with keep_earlier, and the clock only when the name is taken:
  // "a.json.unreadable" then becomes "a.json.unreadable-1700000000123".
  if (naming.keep_earlier && taken(target)) target += fmt::format("-{}", now_ms());
  return target;
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& file, const SetAsideNaming& naming) {
  std::filesystem::path target = set_aside_path(file, naming, name_taken, unix_ms_now);
  // rename replaces an existing file of that name, which is how an earlier copy gives way when
  // keep_earlier is off.
  if (::rename(file.c_str(), target.c_str()) != 0)
    return fail(
        Error(fmt::format("couldn't rename {} to {}: {}", file.string(), target.string(), system_message(errno))));
  return target;
}

// A failed rename doesn't fail the call: exactly one of kept_as and move_error is filled, and a
// line is logged either way.
SetAside set_aside_unusable(const std::filesystem::path& file, std::string reason, const StateFileOptions& options) {
  SetAside out{file, std::move(reason), std::nullopt, std::nullopt};
  auto moved = set_aside(file, options.naming);
  if (moved) out.kept_as = std::move(moved).value();
  else out.move_error = std::move(moved).error();
  log::line(options.log_prefix, options.log_line ? options.log_line(out) : default_log_line(out));
  return out;
}

}  // namespace zqv::fs
