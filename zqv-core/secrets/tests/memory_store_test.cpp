/*
 * Runs the in-memory store through the shared contract, then checks that an injected failure
 * reaches the caller and can be lifted again.
 */
#include "zqv-core/secrets/memory_store.hpp"

#include <gtest/gtest.h>

#include "zqv-core/secrets/tests/store_contract.hpp"

namespace zqv::secrets {
namespace {

TEST(MemoryCredentialStore, KeepsTheContract) {
  MemoryCredentialStore store;
  test::check_store_contract(store, "");
}

TEST(MemoryCredentialStore, FailsEveryCallWhileToldTo) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set("k", "v"));
  store.fail_with("the keyring is locked");
  EXPECT_EQ(store.get("k").error().message(), "the keyring is locked");
  EXPECT_FALSE(store.set("k", "w"));
  EXPECT_FALSE(store.remove("k"));
  store.fail_with(std::nullopt);
  // Still "v": neither the refused set to "w" nor the refused remove touched the entry.
  EXPECT_EQ(test::must_get(store, "k"), "v");
}

}  // namespace
}  // namespace zqv::secrets
