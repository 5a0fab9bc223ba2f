#pragma once
// The credential store as the mail code sees it: get an entry, or set it
// (no value deletes it). Calls block; callers on the service thread run
// them on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::secrets {
class CredentialStore;
}

namespace zqv::mail {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  virtual Result<void> set(std::string_view name, std::optional<std::string_view> value) = 0;
};

// The mail code's view of the app's credential store.
std::shared_ptr<SecretStore> secret_store_over(std::shared_ptr<secrets::CredentialStore> store);

// Entry names of an account's secrets.
std::string password_entry_name(std::string_view account_id);
std::string refresh_entry_name(std::string_view account_id);

}  // namespace zqv::mail
