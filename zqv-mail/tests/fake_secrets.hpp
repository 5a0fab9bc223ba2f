/*
 * Holds secrets in a map that a test can fill and inspect directly, with flags that make reads or
 * writes fail.
 */
#pragma once
// A credential store in memory whose steps fail on request.

#include <map>
#include <string>

#include "zqv-mail/secret_store.hpp"

namespace zqv::mail::test {

class FakeSecrets final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override {
    // Counted before the failure check, so a refused read counts too.
    ++gets;
    if (fail_get) return fail("keyring locked");
    auto it = entries.find(std::string(name));
    return it == entries.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view name, std::optional<std::string_view> value) override {
    // Returns before entries is touched, so a failed write leaves the old value.
    if (fail_set) return fail("keyring gone");
    if (value) {
      entries[std::string(name)] = std::string(*value);
    } else {
      // No value means removal, and removing an absent name also succeeds.
      entries.erase(std::string(name));
    }
    return ok();
  }
  std::map<std::string, std::string> entries;
  bool fail_get = false;
  bool fail_set = false;
  int gets = 0;
};

}  // namespace zqv::mail::test
