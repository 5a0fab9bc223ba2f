#pragma once
// "chats.json": the user's choices for single conversations (the agent's
// threads): the model, the image model and the agent's permissions. Changed
// only by the three updates below, each a whole read-change-rewrite under
// one process-wide lock; read without the lock by the runtime and, in its
// own process, by the media role, which relies on the whole-file rename.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// What the agent may do in one conversation without asking.
struct ChatPermissions {
  bool change_files = false;  // create, edit and delete files in its folder
  bool online = false;        // look things up and download files
  bool tools = false;         // use skills and connected apps
  bool ask_tools = false;     // ask before each use of a skill or app
  friend bool operator==(const ChatPermissions&, const ChatPermissions&) = default;
};
inline json::Fields<ChatPermissions> describe(json::Tag<ChatPermissions>) {
  return json::Fields<ChatPermissions>("ChatPermissions")
      .req("changeFiles", &ChatPermissions::change_files)
      .req("online", &ChatPermissions::online)
      .req("tools", &ChatPermissions::tools)
      .req("askTools", &ChatPermissions::ask_tools);
}

// The file's content; each map is keyed by conversation id.
struct ChatsFile {
  std::map<std::string, ChatPermissions> chats;
  std::map<std::string, std::string> models;        // "local" or a remote model's id
  std::map<std::string, std::string> image_models;  // a remote image model's id
  friend bool operator==(const ChatsFile&, const ChatsFile&) = default;
};
inline json::Fields<ChatsFile> describe(json::Tag<ChatsFile>) {
  return json::Fields<ChatsFile>("ChatsFile")
      .req("chats", &ChatsFile::chats)
      .req("models", &ChatsFile::models)
      .req("imageModels", &ChatsFile::image_models);
}

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_": the form of
// conversation ids and model ids here.
bool is_plain_id(std::string_view text);

// Reads the file leniently and never fails: anything that can't be read
// gives empty maps, an entry that doesn't read is dropped and the rest kept,
// and a model id that isn't plain is dropped. Keys are used as they stand.
ChatsFile read_chats_file(const std::filesystem::path& path);
// Reads the file's content the same way.
ChatsFile read_chats_text(std::string_view text);

// The file's text: two-space indented, no final line feed.
Result<std::string> write_chat_models_file(const ChatsFile& file);

// The updates. A model id, then a conversation id, that isn't plain fails
// with the problem "badRequest" before anything is touched. A file that
// exists but can't be read or parsed is set aside (".unreadable" /
// ".damaged", with a log line) before the new one replaces it, so no
// choice of the user's is silently lost.
Result<void> chats_file_set_model(const std::filesystem::path& path, std::string_view conversation,
                                  std::string_view model);
Result<void> chats_file_set_image_model(const std::filesystem::path& path, std::string_view conversation,
                                        std::string_view model);
// None removes the conversation's entry; the file is written all the same.
Result<void> chats_file_set_permissions(const std::filesystem::path& path, std::string_view conversation,
                                        const std::optional<ChatPermissions>& permissions);

}  // namespace zqv::runtime
