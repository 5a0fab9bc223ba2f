// The libsecret store against a real gnome-keyring. Run through
// scripts/with-keyring, which provides a private session bus and an unlocked
// keyring.

#include <stdio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/secrets/tests/store_contract.hpp"

namespace zqv::secrets {
namespace {

using test::must_get;

// Runs a shell command and gives its standard output (nothing on failure).
std::optional<std::string> shell_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (size_t n = ::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

TEST(Keyring, SessionIsPrivate) {
  // Guards against running straight on someone's real keyring.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(std::string(home).find("zqv-keyring."), std::string::npos) << "run through scripts/with-keyring";
}

TEST(Keyring, KeepsTheContract) {
  LibsecretStore store;
  test::check_store_contract(store, "contract.");
}

TEST(Keyring, EntriesOutliveTheStoreObject) {
  ASSERT_TRUE(LibsecretStore().set("mail.a1.refresh", "1//refresh-token"));
  EXPECT_EQ(must_get(*std::make_unique<LibsecretStore>(), "mail.a1.refresh"), "1//refresh-token");
  EXPECT_TRUE(LibsecretStore().remove("mail.a1.refresh"));
}

TEST(Keyring, EntriesAreFiledByServiceAndAccount) {
  LibsecretStore store;
  ASSERT_TRUE(store.set("telegram.bot", "123:abc"));
  EXPECT_EQ(shell_output("secret-tool lookup service ai.marrowby.quorlin account telegram.bot"), "123:abc");
  ASSERT_TRUE(
      shell_output("printf %s from-outside | secret-tool store --label=x service ai.marrowby.quorlin "
                   "account outside.key"));
  EXPECT_EQ(must_get(store, "outside.key"), "from-outside");

  // Another service's entry of the same account name is not ours.
  LibsecretStore other({.service = "ai.marrowby.other"});
  EXPECT_EQ(must_get(other, "telegram.bot"), std::nullopt);
  for (const char* name : {"telegram.bot", "outside.key"}) EXPECT_TRUE(store.remove(name));
}

TEST(Keyring, LabelsAreOneLine) {
  LibsecretStore store;
  ASSERT_TRUE(store.set("\nmodel-key:abc", "sk-1"));
  ASSERT_TRUE(store.set("two\n\tparts\n", "sk-2"));
  const auto listed = shell_output("secret-tool search --all service ai.marrowby.quorlin 2>&1");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("label = Quorlin: model-key:abc\n"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("label = Quorlin: two parts\n"), std::string::npos) << *listed;
  for (const char* name : {"\nmodel-key:abc", "two\n\tparts\n"}) EXPECT_TRUE(store.remove(name));
}

TEST(Keyring, CallsFromManyThreadsAtOnce) {
  LibsecretStore store;
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string name = "\nparallel:" + std::to_string(i);
      const std::string value = "value " + std::to_string(i);
      auto got = store.set(name, value) ? store.get(name) : Result<std::optional<std::string>>(fail("set"));
      good[i] = got && *got == value && store.remove(name);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(8, 1));
}

// Last on purpose: the login keyring stays locked afterwards (unlocking it
// again needs a prompt).
TEST(Keyring, LockedKeyringGivesErrors) {
  LibsecretStore store({.timeout = std::chrono::seconds(15)});
  ASSERT_TRUE(store.set("locked.key", "v"));
  ASSERT_TRUE(
      shell_output("gdbus call --session --dest org.freedesktop.secrets --object-path "
                   "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                   "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null"));
  auto stored = store.set("locked.other", "v");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message().find("the credential store failed"), std::string::npos)
      << stored.error().message();
  // A locked entry is an error, not a missing entry and never the secret.
  auto read = store.get("locked.key");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("locked"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace zqv::secrets
