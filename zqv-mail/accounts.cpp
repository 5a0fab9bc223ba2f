/*
 * Keeps the mail account list as a JSON file and guards it while it changes. An edit takes the
 * lock file, moves an unparsable file aside, clears abandoned temporaries, reads the list, lets
 * the callback change it and writes it back through a temporary name. Reading reports no errors
 * and gives an empty list instead, so setting aside has to come before it: otherwise the write
 * would replace a damaged file with a nearly empty one.
 */
#include "zqv-mail/accounts.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "zqv-core/base/clock.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/lock.hpp"
#include "zqv-core/fs/state_file.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::mail {

namespace accounts {
inline json::Fields<File> describe(json::Tag<File>) {
  return json::Fields<File>("File").opt("version", &File::version).req("accounts", &File::accounts);
}
}  // namespace accounts

namespace {}  // namespace

std::string account_id_for_address(std::string_view address) {
  const std::string lowered = text::to_lower(text::trim(address));
  const auto digest = crypto::sha256(lowered);
  return crypto::hex_encode(crypto::digest_bytes(digest).substr(0, 6));
}

std::filesystem::path accounts_path(const std::filesystem::path& mail_dir) { return mail_dir / "accounts.json"; }

Result<accounts::File> parse_accounts_file(std::string_view bytes) { return json::read<accounts::File>(bytes); }

std::vector<Record> read_accounts_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return {};
  auto parsed = parse_accounts_file(*bytes);
  if (!parsed) return {};
  return std::move(parsed->accounts);
}

Result<void> write_accounts_file(const std::filesystem::path& path, const std::vector<Record>& list) {
  // The version is written as 1 each time, whatever the earlier file held.
  accounts::File file{json::Value(1), list};
  ZQV_TRY(std::string text, json::write_indented(file));
  // A temporary name of this process's own: no other writer can change it
  // under this one.
  return fs::write_atomic(path, text,
                          {.temp = fs::TempName::dot_pid_part,
                           .durability = fs::Durability::file,
                           .create_folders = true,
                           .remove_temp_on_failure = true});
}

Result<void> set_aside_accounts_file(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is moved aside.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return ok();
  // A failed read becomes empty text, which is not valid JSON, so such a file is treated as
  // damaged too.
  const std::string bytes = fs::read_file(path).value_or(std::string());
  if (parse_accounts_file(bytes)) return ok();
  const auto aside = fs::set_aside_path(
      path, {.suffix = ".damaged", .keep_earlier = true},
      [](const std::filesystem::path& p) {
        std::error_code e;
        return std::filesystem::exists(std::filesystem::symlink_status(p, e));
      },
      unix_time_ms);
  std::filesystem::rename(path, aside, ec);
  if (ec) return fail("couldn't set aside the accounts file that can't be read: " + ec.message());
  return ok();
}

Result<void> edit_accounts_file(const std::filesystem::path& path,
                                const std::function<void(std::vector<Record>&)>& change) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("couldn't create " + path.parent_path().string() + ": " + ec.message());
  // The lock file orders the edits of other processes, so none of them is lost.
  ZQV_TRY(fs::FileLock lock, fs::lock_file(std::filesystem::path(path).concat(".lock")));
  ZQV_CHECK(set_aside_accounts_file(path));
  // A writer killed before its rename left its temporary copy, addresses
  // and servers included: gone with the next edit.
  fs::remove_abandoned_temps(path);
  std::vector<Record> list = read_accounts_file(path);
  // The callback works on the list in place while the lock is held, and the file is written again
  // even when nothing changed.
  change(list);
  return write_accounts_file(path, list);
}

void drop_record(std::vector<Record>& list, std::string_view id) {
  std::erase_if(list, [&](const Record& r) { return r.id == id; });
}

void put_record(std::vector<Record>& list, const Record& record) {
  // Dropping first means a replaced record moves to the end of the list and its id is there once.
  // The record must not be an element of the same list, because the erase would overwrite or
  // destroy it before it is copied.
  drop_record(list, record.id);
  list.push_back(record);
}

}  // namespace zqv::mail
