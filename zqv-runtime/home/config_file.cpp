/*
 * Loads, prints back and locks the agent's "config.toml". An edit takes config_lock, reads the
 * document, changes it in memory and saves it whole while still holding the lock, as
 * save_network_access does. Reading and saving don't take the lock themselves.
 */
#include "zqv-runtime/home/config_file.hpp"

#include <system_error>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-runtime/home/agent_home.hpp"
#include "zqv-runtime/home/detail/managed_keys.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

std::unique_lock<std::mutex> config_lock() {
  // Not recursive: a thread that holds it must not call a function that takes it again, such as
  // save_network_access.
  static std::mutex config_mutex;
  return std::unique_lock<std::mutex>(config_mutex);
}

Result<void> write_file_atomic(const stdfs::path& path, std::string_view bytes) {
  return fs::write_atomic(path, bytes, {.temp = fs::TempName::append_tmp});
}

Result<toml::Document> read_agent_config(const stdfs::path& home, ConfigUse use) {
  const stdfs::path path = home / kConfigFileName;
  Result<std::optional<std::string>> text = fs::read_file_if_exists(path);
  if (!text) {
    // Forgives only a failed read. Text that doesn't parse is an error in both modes.
    if (use == ConfigUse::list) return toml::Document();
    return Failure{std::move(text).error()};
  }
  if (!*text) return toml::Document();
  Result<toml::Document> document = toml::Document::parse(**text);
  if (!document) return fail(std::move(document).error().context("config.toml"));
  return document;
}

Result<void> save_agent_config(const stdfs::path& home, const toml::Document& document) {
  std::error_code ec;
  stdfs::create_directories(home, ec);
  if (ec) return fail("couldn't create " + home.string() + ": " + ec.message());
  return write_file_atomic(home / kConfigFileName, document.to_string());
}

Result<void> save_network_access(const stdfs::path& home, bool allowed) {
  auto lock = config_lock();
  // Read after the lock is taken, so a change another holder has just saved isn't overwritten.
  ZQV_TRY(toml::Document document, read_agent_config(home));
  set_network_access_key(document, allowed);
  return save_agent_config(home, document);
}

}  // namespace zqv::runtime::home
