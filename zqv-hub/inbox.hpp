#pragma once
// The chat router's files: what chats send is kept under the workspace's
// "inbox" folder, and images the agent made are read from the workspace or
// the media folder, each only when it lies inside its folder, is no link and
// didn't change while it was read.

#include <filesystem>
#include <optional>

#include "zqv-hub/protocol/turn_input.hpp"

namespace zqv::hub {

class FolderInbox final : public Inbox {
 public:
  FolderInbox(std::filesystem::path workspace, std::optional<std::filesystem::path> media)
      : workspace_(std::move(workspace)), media_(std::move(media)) {}

  // Folders are made and walked without following links, and a file
  // already there counts as saved only when its content is the same.
  Result<std::string> save(std::string_view channel, std::string_view month, std::string_view name,
                           std::string_view bytes) override;
  Result<std::string> read_workspace_file(std::string_view path, std::size_t limit) override;
  Result<std::string> read_media_file(std::string_view path, std::size_t limit) override;

 private:
  std::filesystem::path workspace_;
  std::optional<std::filesystem::path> media_;
};

// The bytes of `path`, at most `limit`, when it resolves inside `folder`
// (and not inside `folder`/`excluded`), is a file and not a link, and is the
// same file before and after the read.
Result<std::string> read_file_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                                     std::size_t limit, std::optional<std::string_view> excluded);

}  // namespace zqv::hub
