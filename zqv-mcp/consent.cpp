/*
 * Keeps the list of chats that gave consent in a JSON file. Queries read the file afresh each time
 * and take no lock, so an answer stored by another process counts at the next query.
 * remember_consent locks, reads, adds and rewrites, in that order.
 */
#include "zqv-mcp/consent.hpp"

#include <algorithm>
#include <mutex>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/lock.hpp"

namespace zqv::mcp::consent {
namespace {

std::mutex& consent_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::vector<std::string> read_consent_chats(const std::filesystem::path& folder) {
  Result<std::string> bytes = fs::read_file(folder / "consent.json");
  if (!bytes) return {};
  Result<File> file = json::read<File>(*bytes);
  if (!file) return {};
  return std::move(file->chats);
}

bool consent_given(const std::filesystem::path& folder, std::string_view thread_id) {
  const std::vector<std::string> chats = read_consent_chats(folder);
  return std::find(chats.begin(), chats.end(), thread_id) != chats.end();
}

Result<void> remember_consent(const std::filesystem::path& folder, std::string_view thread_id) {
  std::lock_guard lock(consent_mutex());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("couldn't create " + folder.string() + ": " + ec.message());
  ZQV_TRY(fs::FileLock file_lock, fs::lock_file(folder / "consent.json.lock"));
  // The list must be read with both locks held: an id added by another process after an earlier
  // read would be lost in the rewrite.
  File file{read_consent_chats(folder)};
  if (std::find(file.chats.begin(), file.chats.end(), thread_id) == file.chats.end())
    file.chats.emplace_back(thread_id);
  ZQV_TRY(std::string text, json::write_indented(file));
  return fs::write_atomic(folder / "consent.json", text, {.temp = fs::TempName::json_tmp});
}

}  // namespace zqv::mcp::consent
