#pragma once
// The remembered answers to a role's privacy question: "consent.json" in the
// role's own folder ("web" or "media" in the app folder), the ids of the
// chats whose person said yes. Both roles share the format and this code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::mcp::consent {

struct File {
  std::vector<std::string> chats;
};
inline json::Fields<File> describe(json::Tag<File>) { return json::Fields<File>("File").def("chats", &File::chats); }

// The list in `folder`/"consent.json"; a missing, unreadable or invalid file
// gives the empty list.
std::vector<std::string> read_consent_chats(const std::filesystem::path& folder);

bool consent_given(const std::filesystem::path& folder, std::string_view thread_id);

// Adds the id (once) and rewrites the file whole through "consent.json.tmp".
// Calls of one process take a mutex and role processes a lock file
// ("consent.json.lock"), so no two read-modify-writes overlap.
Result<void> remember_consent(const std::filesystem::path& folder, std::string_view thread_id);

}  // namespace zqv::mcp::consent
