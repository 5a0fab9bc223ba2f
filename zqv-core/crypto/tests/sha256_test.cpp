/*
 * Checks SHA-256 against known digests, then that hashing in pieces and from a file agrees with
 * hashing at once. The random helpers are tested here too, by the length and alphabet of their
 * output.
 */
#include "zqv-core/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::crypto {
namespace {

std::string hex(const Sha256Digest& d) { return hex_encode(digest_bytes(d)); }

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.substr(0, 20);
}

TEST(Sha256, PiecesFilesAndReuse) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256 hash;
  // 4093 isn't a multiple of SHA-256's 64-byte block, so pieces end inside blocks and the hash
  // must carry the remainder over.
  for (size_t at = 0; at < data.size(); at += 4093) hash.update(std::string_view(data).substr(at, 4093));
  EXPECT_EQ(hash.finish(), sha256(data));
  hash.update("abc");  // starts afresh after finish
  EXPECT_EQ(hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  test::TempDir dir;
  auto path = dir / "data";
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the file is hashed. Its 300000 bytes exceed the 262144-byte read buffer, so one read can't
  // take them all.
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(sha256_file(path).value_or(Sha256Digest{}), sha256(data));
  std::filesystem::remove(path);
  EXPECT_FALSE(sha256_file(path));
}

TEST(Sha256, PkceChallengeOfTheRfcExample) {
  // RFC 7636 appendix B.
  auto challenge = base64url_encode(digest_bytes(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")));
  // 32 digest bytes give 43 characters once the padding is left off.
  EXPECT_EQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Random, TokensHaveTheirShapes) {
  EXPECT_EQ(random_bytes(0), "");
  auto key = random_hex(24);
  EXPECT_EQ(key.size(), 48u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 24 random bytes are equal with a chance of 1 in 2^192.
  EXPECT_NE(key, random_hex(24));
  // These byte counts are multiples of 3, so the length is exactly four thirds: 12 bytes give 16
  // characters.
  for (auto [bytes, chars] : {std::pair{12, 16}, {24, 32}, {48, 64}}) {
    auto token = random_url_token(bytes);
    EXPECT_EQ(token.size(), static_cast<size_t>(chars));
    EXPECT_EQ(base64url_decode(token).value_or("").size(), static_cast<size_t>(bytes));
  }
}

}  // namespace
}  // namespace zqv::crypto
