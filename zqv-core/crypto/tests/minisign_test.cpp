/*
 * Signs messages with the helper's key pairs and checks that a genuine pre-hashed signature
 * verifies, while another key, another message, the legacy form and malformed texts are refused.
 */
#include "zqv-core/crypto/minisign.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/testing/minisign.hpp"

namespace zqv::crypto::minisign {
namespace {

// Feeds the hash `piece` bytes at a time, which must be above zero for the loop to advance. 300000
// bytes in pieces of 4096 make 74 updates, the last of 992 bytes.
std::optional<std::string> prehash_in_pieces(const std::string& bytes, std::size_t piece) {
  Blake2b512 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) hash.update(std::string_view(bytes).substr(at, piece));
  return hash.finish();
}

TEST(Minisign, SignaturesOfTheRealProgramVerifyWholeAndStreamed) {
  test::TempDir dir;
  test::Minisign maker{dir.path() / "maker"};
  test::Minisign stranger{dir.path() / "stranger"};
  ASSERT_TRUE(maker.ok() && stranger.ok());
  const std::string message(300000, 'q');
  const std::string sig_text = maker.sign(message);

  const auto key = parse_public_key_file(maker.public_key_file());
  ASSERT_TRUE(key);
  // Feeds and configurations carry both files in base64.
  const auto key_b64 = parse_public_key_file(base64_encode(maker.public_key_file()));
  ASSERT_TRUE(key_b64);
  EXPECT_EQ(key_b64->key, key->key);
  const auto sig = parse_signature_any(base64_encode(sig_text));
  ASSERT_TRUE(sig);

  const auto whole = blake2b512(message);
  ASSERT_TRUE(whole);
  EXPECT_EQ(prehash_in_pieces(message, 4096), whole);
  EXPECT_TRUE(verifies_prehashed(*sig, *key, *whole));

  const auto other_key = parse_public_key(stranger.public_key());
  ASSERT_TRUE(other_key);
  EXPECT_FALSE(verifies_prehashed(*sig, *other_key, *whole));
  EXPECT_FALSE(verifies_prehashed(*sig, *key, *blake2b512(message + "x")));
  // Each list puts an unreadable text first, so this passes only if verify_any goes on to the next
  // one.
  EXPECT_TRUE(verify_any(message, {"junk", sig_text}, {"bad key", maker.public_key()}));
  EXPECT_FALSE(verify_any(message, {sig_text}, {}));

  // The legacy form over the raw message is refused even though it is genuine.
  const std::string legacy = maker.sign(message, true);
  // Shows the signature is genuine first; otherwise a malformed one would also pass the refusal
  // below.
  ASSERT_TRUE(maker.oracle_verifies(message, legacy));
  EXPECT_FALSE(verify_any(message, {legacy}, {maker.public_key()}));
}

TEST(Minisign, MalformedTextsAreNotRead) {
  // "AAAA" is valid base64 but decodes to 3 bytes, where a key line holds 42.
  for (const char* text : {"", "untrusted comment: x", "untrusted comment: x\nAAAA", "not base64 !!"}) {
    EXPECT_FALSE(parse_public_key_file(text)) << text;
    EXPECT_FALSE(parse_signature_any(text)) << text;
  }
}

}  // namespace
}  // namespace zqv::crypto::minisign
