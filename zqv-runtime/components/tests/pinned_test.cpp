// Only archives whose digest the build fixes are ever offered.

#include "zqv-runtime/components/pinned.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "zqv-runtime/components/catalog_ops.hpp"

namespace zqv::runtime::components {
namespace {

const std::string kZeros(64, '0');
// 64 lower-case hex digits, the length of a SHA-256 digest, so both pass as well-formed digests
// while being easy to tell apart.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// Builds a component from name and digest pairs. The URL and the size of 10 are fillers; the tests
// read back only the digests.
Component with_files(std::vector<std::pair<std::string, std::string>> files) {
  Component c;
  c.id = "cuda-13.4";
  for (auto& [name, sha] : files) c.files.push_back({name, "https://example.test/" + name, 10, sha});
  return c;
}

TEST(PinnedDigests, FixEveryArchiveOrRefuseTheComponent) {
  // Only a.zip has a pin, so the rows with b.zip show what happens to a file without one.
  const PinnedDigests pinned = {{"a.zip", kDigestA}};
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // The digests expected after pinning, in file order; nullopt means the whole component is
    // refused. In the row with two placeholders a.zip could take its pin, but b.zip has none, and
    // that one file is enough to refuse both.
    std::optional<std::vector<std::string>> digests;
  };
  const Row rows[] = {
      {"placeholder replaced by the pin", {{"a.zip", kZeros}}, std::vector<std::string>{kDigestA}},
      {"catalog digest agreeing with the pin", {{"a.zip", kDigestA}}, std::vector<std::string>{kDigestA}},
      {"catalog digest contradicting the pin", {{"a.zip", kDigestB}}, std::nullopt},
      {"a real catalog digest without a pin", {{"b.zip", kDigestB}}, std::vector<std::string>{kDigestB}},
      {"placeholder without a pin", {{"a.zip", kZeros}, {"b.zip", kZeros}}, std::nullopt},
      {"upper-case digest isn't a digest", {{"b.zip", std::string(64, 'B')}}, std::nullopt},
      {"short digest", {{"b.zip", "abc"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<Component> fixed = pin_component(with_files(row.files), pinned);
    // An assertion rather than an expectation: past it both optionals are filled or both are
    // empty, so the dereference of row.digests below is valid.
    ASSERT_EQ(fixed.has_value(), row.digests.has_value()) << row.what;
    if (!fixed) continue;
    std::vector<std::string> digests;
    for (const ComponentFile& f : fixed->files) digests.push_back(f.sha256);
    EXPECT_EQ(digests, *row.digests) << row.what;
  }
}

TEST(PinnedDigests, TheBuiltInCatalogOffersOnlyPinnedComponents) {
  // Runs the real catalog against the real pins, so an edit to either table is checked here.
  const std::vector<Component> offered = offered_components(all_components(), builtin_pinned_digests());
  ASSERT_FALSE(offered.empty()) << "the CUDA builds have published digests";
  for (const Component& c : offered)
    for (const ComponentFile& f : c.files) EXPECT_TRUE(is_known_digest(f.sha256)) << f.name;
  // A backend whose catalog digest contradicted its pin would silently never be offered.
  const auto backends = [](std::span<const Component> list) {
    // Equal counts before and after filtering mean that no backend was dropped, which the digest
    // loop above can't notice because it sees only what was offered.
    return std::count_if(list.begin(), list.end(), [](const Component& c) { return c.kind == ComponentKind::backend; });
  };
  EXPECT_EQ(backends(offered), backends(all_components()));
  for (const Component& c : all_components())
    if (c.id.starts_with("python-")) {
      // Expects refusal for as long as these have no digest; adding pins for them means changing
      // this check as well.
      EXPECT_FALSE(pin_component(c, builtin_pinned_digests())) << c.platform << ": no published digest yet";
    }
}

}  // namespace
}  // namespace zqv::runtime::components
