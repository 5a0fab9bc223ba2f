#pragma once
// What every CredentialStore must do, run against each implementation.

#include <gtest/gtest.h>

#include <string>

#include "zqv-core/secrets/credential_store.hpp"

namespace zqv::secrets::test {

inline std::optional<std::string> must_get(CredentialStore& store, std::string_view name) {
  auto r = store.get(name);
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().full_text());
  return r ? *r : std::nullopt;
}

// `prefix` keeps the entries of one run apart from anything else in the store.
inline void check_store_contract(CredentialStore& store, const std::string& prefix) {
  const std::string key = prefix + "web.tavily.key";
  const std::string line_feed_key = "\n" + prefix + "model-key:1a2b3c4d";
  const std::string plain_twin = prefix + "model-key:1a2b3c4d";

  EXPECT_EQ(must_get(store, key), std::nullopt);
  EXPECT_TRUE(store.remove(key));  // removing what isn't there is fine

  ASSERT_TRUE(store.set(key, "tvly-first"));
  EXPECT_EQ(must_get(store, key), "tvly-first");
  ASSERT_TRUE(store.set(key, "tvly-second"));  // replaces
  EXPECT_EQ(must_get(store, key), "tvly-second");

  // A leading line feed makes a different entry.
  const std::string bound = R"({"origin":"https://api.example","key":"sk-ü ✓"})";
  ASSERT_TRUE(store.set(line_feed_key, bound));
  EXPECT_EQ(must_get(store, line_feed_key), bound);
  EXPECT_EQ(must_get(store, plain_twin), std::nullopt);

  ASSERT_TRUE(store.set(plain_twin, ""));  // an empty secret is still an entry
  EXPECT_EQ(must_get(store, plain_twin), "");

  for (const auto& name : {key, line_feed_key, plain_twin}) {
    EXPECT_TRUE(store.remove(name)) << name;
    EXPECT_EQ(must_get(store, name), std::nullopt) << name;
  }
}

}  // namespace zqv::secrets::test
