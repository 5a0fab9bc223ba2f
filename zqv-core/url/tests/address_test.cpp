#include "zqv-core/url/address.hpp"

#include <gtest/gtest.h>

namespace zqv::url {
namespace {

// Expected texts as node's WHATWG `URL` writes them (new URL(x).href).
TEST(Address, SerializesAsBrowsersWriteIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.com", "https://example.com/"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2e/c", "https://example.com/c"},
      {"https://example.com/a/..", "https://example.com/"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"https://example.com:8443/x?q=a b#f g", "https://example.com:8443/x?q=a%20b#f%20g"},
      {"https://example.com/caf\xC3\xA9?\xC3\xA9", "https://example.com/caf%C3%A9?%C3%A9"},
      {"https://example.com?a=1", "https://example.com/?a=1"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/?n=https://x", "https://example.com/?n=https://x"},
  };
  for (const auto& [input, expected] : cases) {
    Result<Url> url = parse_address(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(serialize(*url), expected) << input;
  }
}

TEST(Address, ResolvesReferencesAgainstTheBase) {
  const Url base = *parse_address("https://example.com/dir/page?x=1#top");
  const std::pair<const char*, const char*> cases[] = {
      {"other", "https://example.com/dir/other"},
      {"../up", "https://example.com/up"},
      {"../../../up", "https://example.com/up"},
      {"/root", "https://example.com/root"},
      {"?y=2", "https://example.com/dir/page?y=2"},
      {"#end", "https://example.com/dir/page?x=1#end"},
      {"", "https://example.com/dir/page?x=1"},
      {"//other.org/p", "https://other.org/p"},
      {"http://plain.org", "http://plain.org/"},
      {"https:same", "https://example.com/dir/same"},
      {"  /spaced  ", "https://example.com/spaced"},
      {"/\xC3\xBC"
       "ber",
       "https://example.com/%C3%BCber"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
  };
  for (const auto& [reference, expected] : cases) {
    Result<Url> url = resolve(base, reference);
    ASSERT_TRUE(url) << reference;
    EXPECT_EQ(serialize(*url), expected) << reference;
  }
  EXPECT_FALSE(resolve(base, "http://[::1/"));
  EXPECT_EQ(path_of(base), "/dir/page");
}

}  // namespace
}  // namespace zqv::url
