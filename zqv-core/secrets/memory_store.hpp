#pragma once
// A credential store in memory, for tests and for runs without a keyring.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zqv-core/secrets/credential_store.hpp"

namespace zqv::secrets {

class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view secret) override;
  Result<void> remove(std::string_view name) override;

  // While a message is set every call fails with it, like a store that is
  // locked or gone, until fail_with(std::nullopt) clears it.
  void fail_with(std::optional<std::string> message);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> failure_;
};

}  // namespace zqv::secrets
