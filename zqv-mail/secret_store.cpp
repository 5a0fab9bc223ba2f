/*
 * Forwards the mail code's secret reads and writes to a shared credential store, and builds the
 * entry names for each account.
 */
#include "zqv-mail/secret_store.hpp"

#include "zqv-core/secrets/credential_store.hpp"

namespace zqv::mail {

namespace {

class CredentialSecrets final : public SecretStore {
 public:
  explicit CredentialSecrets(std::shared_ptr<secrets::CredentialStore> store) : store_(std::move(store)) {}
  Result<std::optional<std::string>> get(std::string_view name) override { return store_->get(name); }
  Result<void> set(std::string_view name, std::optional<std::string_view> value) override {
    // Only a missing value removes the entry; a present but empty one is stored.
    return value ? store_->set(name, *value) : store_->remove(name);
  }

 private:
  std::shared_ptr<secrets::CredentialStore> store_;
};

}  // namespace

std::shared_ptr<SecretStore> secret_store_over(std::shared_ptr<secrets::CredentialStore> store) {
  return std::make_shared<CredentialSecrets>(std::move(store));
}

// A stored password is found only under this exact name, so changing the pattern would orphan
// existing entries.
std::string password_entry_name(std::string_view account_id) { return "mail." + std::string(account_id) + ".password"; }

std::string refresh_entry_name(std::string_view account_id) { return "mail." + std::string(account_id) + ".refresh"; }

}  // namespace zqv::mail
