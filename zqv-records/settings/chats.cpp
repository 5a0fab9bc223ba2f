/*
 * Keeps the per-conversation choices in one JSON file and changes them by rewriting it whole. A
 * setter checks its ids, then hands `update` a small change to make: under the lock, the file is
 * read, changed in memory, turned into text and written over the old one. Plain reads and updates
 * share `chats_from_content`, so both drop the same entries. They differ on a file that can't be
 * used: a plain read gives empty maps and leaves the file where it is, while an update moves it
 * aside first.
 */
#include "zqv-records/settings/chats.hpp"

#include <functional>
#include <mutex>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/state_file.hpp"
#include "zqv-core/json/content.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime {
namespace {

using Kind = json::Content::Kind;

// The value of the last member named `key` (a JSON object keeps the last of
// repeated members), or null.
const json::Content* member(const json::Content& object, std::string_view key) {
  const json::Content* found = nullptr;
  for (const json::Content::Member& m : object.members)
    if (m.key == key) found = &m.value;
  return found;
}

// Reads each member of `object` with `read`; a member whose value doesn't
// read is dropped. Of repeated keys the last one decides.
template <class T, class Read>
void read_entries(const json::Content* object, std::map<std::string, T>& out, Read read) {
  // A missing section, or one that is not an object, leaves its map empty and doesn't stop the
  // other sections from being read.
  if (object == nullptr || object->kind != Kind::object) return;
  for (const json::Content::Member& m : object->members) {
    // With a good "a" followed by a bad "a", the first pass stores the entry and the second erases
    // it, so an overridden value never comes back into force.
    std::optional<T> value = read(m.value);
    if (value) out.insert_or_assign(m.key, std::move(*value));
    else out.erase(m.key);
  }
}

std::optional<std::string> plain_model_id(const json::Content& value) {
  if (value.kind != Kind::string || !is_plain_id(value.string)) return std::nullopt;
  return value.string;
}

std::optional<ChatPermissions> permissions(const json::Content& value) {
  // All four flags are declared with `req`, so an entry that lacks one is dropped whole rather
  // than filled in with false.
  Result<ChatPermissions> read = json::from_content<ChatPermissions>(value);
  if (!read) return std::nullopt;
  return *read;
}

ChatsFile chats_from_content(const json::Content& doc) {
  ChatsFile out;
  if (doc.kind != Kind::object) return out;
  read_entries(member(doc, "chats"), out.chats, permissions);
  read_entries(member(doc, "models"), out.models, plain_model_id);
  read_entries(member(doc, "imageModels"), out.image_models, plain_model_id);
  return out;
}

// A function-local static is initialised once even when threads race for it. The one mutex serves
// every path, so updates of different files also wait for each other.
std::mutex& chats_file_lock() {
  static std::mutex lock;
  return lock;
}

// Moves an unusable file out of the way; the update must not go on when
// that fails, or the rewrite would destroy what the file held.
Result<void> set_aside(const std::filesystem::path& path, std::string reason, const char* suffix) {
  fs::StateFileOptions options;
  options.naming = {suffix, /*keep_earlier=*/true};
  options.log_prefix = "[runtime] ";
  fs::SetAside outcome = fs::set_aside_unusable(path, std::move(reason), options);
  if (outcome.move_error) return fail(*outcome.move_error);
  return {};
}

// Reads the file for an update, setting an unusable one aside.
Result<ChatsFile> read_for_update(const std::filesystem::path& path) {
  // Three outcomes are kept apart: an error (the file is set aside), no value (no file yet, so
  // nothing to save) and the bytes.
  Result<std::optional<std::string>> bytes = fs::read_file_if_exists(path);
  if (!bytes) {
    ZQV_CHECK(set_aside(path, bytes.error().full_text(), ".unreadable"));
    return ChatsFile{};
  }
  if (!bytes->has_value()) return ChatsFile{};
  Result<json::Content> doc = json::parse_content(**bytes);
  if (!doc) {
    ZQV_CHECK(set_aside(path, doc.error().full_text(), ".damaged"));
    return ChatsFile{};
  }
  return chats_from_content(*doc);
}

Result<void> update(const std::filesystem::path& path, const std::function<void(ChatsFile&)>& change) {
  // Held from the read to the end of the write. With a shorter hold, two updates could start from
  // the same old content and the later write would drop the earlier change.
  std::lock_guard<std::mutex> guard(chats_file_lock());
  ZQV_TRY(ChatsFile file, read_for_update(path));
  change(file);
  // The text is complete before the write starts, so a failure here leaves the file untouched.
  ZQV_TRY(const std::string text, write_chat_models_file(file));
  fs::WriteOptions options;
  options.temp = fs::TempName::json_tmp;
  options.create_folders = true;
  return fs::write_atomic(path, text, options);
}

Result<void> check_conversation(std::string_view conversation) {
  if (is_plain_id(conversation)) return {};
  return fail(Problem::bad_request_owned("not a conversation id: " + text::quoted_input(conversation)).into_error());
}

// The model id is checked first, so a bad one is named even when the
// conversation id is bad too.
Result<void> check_ids(std::string_view conversation, std::string_view model) {
  if (!is_plain_id(model))
    return fail(Problem::bad_request_owned("not a model id: " + text::quoted_input(model)).into_error());
  return check_conversation(conversation);
}

}  // namespace

bool is_plain_id(std::string_view text) {
  // The size is in bytes: 64 pass, 65 don't. The empty text needs its own test because the loop
  // below would accept it.
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

ChatsFile read_chats_text(std::string_view text) {
  Result<json::Content> doc = json::parse_content(text);
  return doc ? chats_from_content(*doc) : ChatsFile{};
}

ChatsFile read_chats_file(const std::filesystem::path& path) {
  Result<std::string> bytes = fs::read_file(path);
  return bytes ? read_chats_text(*bytes) : ChatsFile{};
}

Result<std::string> write_chat_models_file(const ChatsFile& file) { return json::write_indented(file); }

Result<void> chats_file_set_model(const std::filesystem::path& path, std::string_view conversation,
                                  std::string_view model) {
  ZQV_CHECK(check_ids(conversation, model));
  // The lambda holds references to the arguments, which is sound because `update` runs it before
  // returning.
  return update(path,
                [&](ChatsFile& file) { file.models.insert_or_assign(std::string(conversation), std::string(model)); });
}

Result<void> chats_file_set_image_model(const std::filesystem::path& path, std::string_view conversation,
                                        std::string_view model) {
  ZQV_CHECK(check_ids(conversation, model));
  return update(path, [&](ChatsFile& file) {
    file.image_models.insert_or_assign(std::string(conversation), std::string(model));
  });
}

Result<void> chats_file_set_permissions(const std::filesystem::path& path, std::string_view conversation,
                                        const std::optional<ChatPermissions>& permissions) {
  ZQV_CHECK(check_conversation(conversation));
  return update(path, [&](ChatsFile& file) {
    // Permissions with all four flags false are still stored as an entry; only an absent value
    // erases it.
    if (permissions) file.chats.insert_or_assign(std::string(conversation), *permissions);
    else file.chats.erase(std::string(conversation));
  });
}

}  // namespace zqv::runtime
