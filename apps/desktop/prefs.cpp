#include "apps/desktop/prefs.hpp"

#include "apps/desktop/update/feed.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::desktop {

std::string app_prefs_file_text(const AppPrefs& prefs) {
  // A record of plain fields always writes.
  return json::write_indented(prefs).value();
}

std::string app_prefs_to_json(const AppPrefs& prefs) { return json::write_compact(prefs).value(); }

Result<AppPrefs> parse_app_prefs(std::string_view bytes) { return json::read<AppPrefs>(bytes); }

Result<AppPrefs> read_app_prefs(const json::Value& value) { return json::from_page_value<AppPrefs>(value); }

Result<AppPrefs> prefs_from_page(AppPrefs next, const AppPrefs& held) {
  if (next.install_id.empty()) next.install_id = held.install_id;
  if (next.install_id != held.install_id && !update::is_install_id(next.install_id))
    return fail(Problem::bad_request("parameter 'next': 'installId' isn't an install id (48 lowercase hexadecimal "
                                     "digits)")
                    .into_error());
  return next;
}

std::string new_install_id() { return crypto::random_hex(update::kInstallIdDigits / 2); }

Result<std::shared_ptr<Prefs>> Prefs::load(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / "app-prefs.json";
  AppPrefs prefs;
  auto content = fs::read_file_if_exists(file);
  if (!content) {
    // The file is there but can't be read (permissions, a folder in its
    // place): keep it for the user to fix and run on the defaults in memory.
    log::line("[quorlin] ", content.error().full_text() + "; using the default preferences");
    prefs.install_id = new_install_id();
    return std::shared_ptr<Prefs>(new Prefs(std::move(file), std::move(prefs)));
  }
  if (*content) {
    // A damaged file is replaced by the defaults below, silently.
    if (auto parsed = parse_app_prefs(**content)) prefs = std::move(*parsed);
  }
  std::shared_ptr<Prefs> loaded(new Prefs(std::move(file), prefs));
  if (prefs.install_id.empty()) {
    prefs.install_id = new_install_id();
    ZQV_CHECK(loaded->save(prefs));
  }
  return loaded;
}

AppPrefs Prefs::get() const {
  std::lock_guard lock(mutex_);
  return prefs_;
}

Result<void> Prefs::save(const AppPrefs& next) {
  fs::WriteOptions options;
  options.temp = fs::TempName::json_tmp;
  options.create_folders = true;
  ZQV_CHECK(fs::write_atomic(file_, app_prefs_file_text(next), options));
  std::lock_guard lock(mutex_);
  prefs_ = next;
  return ok();
}

}  // namespace zqv::desktop
