/*
 * Builds envelopes around real minisign signatures and checks which ones verify_signed_envelope
 * opens for a given list of keys. The fixture makes two key pairs in one temporary folder, so a
 * signature can be genuine yet come from a key outside the list. Results are flattened to strings
 * by outcome, which lets the table tests compare opened, unsigned and unreadable envelopes alike.
 * Comma-list splitting and SHA-256 text are checked without the fixture.
 */
#include <gtest/gtest.h>

#include "zqv-skills/envelope.hpp"
#include "zqv-skills/tests/signing.hpp"

namespace zqv::skills {
namespace {

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(maker.ok() && stranger.ok()) << "minisign is needed"; }

  // Declared before the key pairs because members are initialised in declaration order and both
  // pairs take their folder from it.
  zqv::test::TempDir dir;
  test::Minisign maker{dir / "maker"};
  test::Minisign stranger{dir / "stranger"};
  const std::string payload = R"({"pack":{"item":"x"}})";
};

// A verified payload gets the prefix "payload ", so it can't be mistaken for an error text.
std::string outcome(const std::variant<Opened, EnvelopeError>& result) {
  if (auto* opened = std::get_if<Opened>(&result)) return "payload " + opened->payload;
  const auto& error = std::get<EnvelopeError>(result);
  if (auto* unreadable = std::get_if<Unreadable>(&error)) return unreadable->text;
  return "no trusted signature";
}

TEST_F(EnvelopeTest, OnlyAPreHashedSignatureOfATrustedKeyOpensIt) {
  const std::string good = maker.sign(payload);
  const std::string legacy = maker.sign(payload, true);
  ASSERT_TRUE(maker.oracle_verifies(payload, good));
  ASSERT_TRUE(maker.oracle_verifies(payload, legacy));  // a genuine signature, of the refused algorithm
  std::string crlf;
  // Only the signature's line ends change; the payload it covers stays byte for byte the same, so
  // the envelope must still open.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string key = maker.public_key();
  const std::string opened = "payload " + payload;
  // One good match is enough: in "malformed first" the nonsense entry and the stranger's signature
  // are passed over and the third one opens the envelope.
  struct Case {
    const char* what;
    std::string envelope;
    std::vector<std::string> keys;
    std::string expected;
  } cases[] = {
      {"good", test::envelope(payload, {good}), {key}, opened},
      {"no signatures", test::envelope(payload, {}), {key}, "no trusted signature"},
      {"key not trusted", test::envelope(payload, {good}), {stranger.public_key()}, "no trusted signature"},
      {"no keys", test::envelope(payload, {good}), {}, "no trusted signature"},
      {"legacy algorithm", test::envelope(payload, {legacy}), {key}, "no trusted signature"},
      {"other payload", test::envelope(payload + " ", {good}), {key}, "no trusted signature"},
      {"malformed first", test::envelope(payload, {"nonsense", stranger.sign(payload), good}), {key}, opened},
      {"malformed key first", test::envelope(payload, {good}), {"AAAA", stranger.public_key(), key}, opened},
      {"CRLF lines", test::envelope(payload, {crlf}), {key}, opened},
      {"array form",
       json::to_compact(json::Value::array({crypto::base64_encode(payload), json::Value::array({good})})),
       {key},
       opened},
      {"extra member",
       R"({"x":1,"payload":")" + crypto::base64_encode(payload) + R"(","signatures":[]})",
       {key},
       "no trusted signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(verify_signed_envelope(c.envelope, c.keys)), c.expected) << c.what;
}

TEST_F(EnvelopeTest, UnreadableEnvelopesSayWhichPart) {
  const std::string key = maker.public_key();
  struct Case {
    std::string envelope;
    std::string prefix;
  } cases[] = {
      {R"({"payload":"YQ","signatures":[]})", "payload: "},
      {R"({"payload":"YWJj\nZA==","signatures":[]})", "payload: "},
      {R"({"payload":"YW Jj","signatures":[]})", "payload: "},
      {R"({"payload":"YQ==","signatures":[]} x)", "envelope: "},
      {R"({"payload":"YQ=="})", "envelope: "},
      {R"({"payload":"YQ==","payload":"YQ==","signatures":[]})", "envelope: "},
  };
  // The raw strings keep \n as a JSON escape, so the newline reaches the base64 decoder. "YQ"
  // fails for its missing padding, while "YQ==" is valid, which leaves the envelope itself as the
  // cause in the last three cases.
  for (const Case& c : cases) {
    const std::string text = outcome(verify_signed_envelope(c.envelope, {key}));
    EXPECT_TRUE(text.starts_with(c.prefix)) << c.envelope << " -> " << text;
  }
}

TEST(SplitCommaList, SeparatorsAndTrimming) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_comma_list("k1, k2\n\nk3"), (V{"k1", "k2", "k3"}));
  EXPECT_EQ(split_comma_list(""), V{});
  // Pieces that are empty after trimming are dropped, so separators alone give an empty list.
  EXPECT_EQ(split_comma_list(" ,\n\r\n, "), V{});
  // A tab inside an item neither splits it nor gets trimmed.
  EXPECT_EQ(split_comma_list("a\tb\r"), V{"a\tb"});
}

TEST(Digests, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_text("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zqv::skills
