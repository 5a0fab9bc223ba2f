#pragma once
// Named secrets (mail passwords, refresh tokens, API keys, bot tokens) kept
// in the operating system's credential store, never in our own files.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::secrets {

// Every entry of the app is filed under this service, with the entry's name
// as the account.
inline constexpr std::string_view app_service = "ai.marrowby.quorlin";

// Entry names are texts chosen by the app ("web.tavily.key", "mail.<id>.refresh");
// some begin with a line feed. Implementations may be called from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's text, nothing when there is no such entry, or the store's error.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Creates the entry or replaces its text.
  virtual Result<void> set(std::string_view name, std::string_view secret) = 0;
  // Deletes the entry; a missing entry counts as deleted.
  virtual Result<void> remove(std::string_view name) = 0;
};

}  // namespace zqv::secrets
