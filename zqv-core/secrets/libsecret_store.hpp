#pragma once
// The credential store of the desktop session (the Secret Service: GNOME
// Keyring, KWallet, KeePassXC), reached through libsecret.
//
// A keyring can hang a caller: a locked one asks for its password in a
// prompt, and a broken session bus may never answer. So each call runs on a
// thread of its own with a time limit; when the limit passes the call is
// cancelled and reported as "credential store unavailable", and the caller
// goes on.

#include <chrono>
#include <string>

#include "zqv-core/secrets/credential_store.hpp"

namespace zqv::secrets {

struct LibsecretOptions {
  std::string service = std::string(app_service);
  // Long enough for a person to answer an unlock prompt, short enough that
  // a store that never answers doesn't stall start-up for long.
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

class LibsecretStore : public CredentialStore {
 public:
  explicit LibsecretStore(LibsecretOptions options = {}) : options_(std::move(options)) {}

  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view secret) override;
  Result<void> remove(std::string_view name) override;

 private:
  LibsecretOptions options_;
};

}  // namespace zqv::secrets
