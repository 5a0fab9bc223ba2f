/*
 * Ties the chats' state to the shared file helpers: parse_state turns the file into a State on
 * loading, and state_text turns it back on saving.
 */
#include "zqv-hub/chat_store.hpp"

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/state_file.hpp"

namespace zqv::hub {

State load_chat_state(const std::filesystem::path& file) {
  fs::StateFileOptions options;
  options.naming.keep_earlier = true;
  options.log_prefix = "[gateway] ";
  options.log_line = [](const fs::SetAside& aside) {
    return "the chats' state is unreadable, so it starts empty: " + aside.reason;
  };
  auto loaded = fs::load_state<State>(file, parse_state, options);
  // Callers see no error from a load: without a value they get a default State. A failed save, by
  // contrast, is returned.
  return std::move(loaded.value).value_or(State{});
}

Result<void> save_chat_state(const State& state, const std::filesystem::path& file) {
  fs::WriteOptions options;
  options.temp = fs::TempName::dot_pid_part;
  options.create_folders = true;
  return fs::write_atomic(file, state_text(state), options);
}

}  // namespace zqv::hub
