#pragma once
// The chats' lasting state on disk ("gateway/state.json"): read once at
// start, written whole after each change.

#include <filesystem>

#include "zqv-core/base/result.hpp"
#include "zqv-hub/protocol/chat_state.hpp"

namespace zqv::hub {

// The state in the file; empty when there is none. A file that can't be read
// or parsed is set aside (earlier set-aside copies are kept), logged, and the
// state starts empty.
State load_chat_state(const std::filesystem::path& file);

// Writes the whole state through a ".state.json.<pid>.part" sibling,
// making the folder when it is missing.
Result<void> save_chat_state(const State& state, const std::filesystem::path& file);

}  // namespace zqv::hub
