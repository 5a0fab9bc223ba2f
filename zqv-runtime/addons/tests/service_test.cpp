/*
 * Checks how the add-on service's address and keys are parsed, when a test service may replace the
 * built-in one, and how a signed catalog is read, reloaded from disk and merged with the built-in
 * items. The catalog tests wrap a JSON payload in a signed envelope and hand it to
 * read_signed_catalog with the fixture's keys. outcome flattens the result to one string, so item
 * counts and problem codes are compared alike. The saved-copy test writes the same kind of
 * envelope to catalog_file_path and loads it from there.
 */
#include "zqv-runtime/addons/service.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;

TEST(ServiceEndpoint, BaseAndKeys) {
  // The base loses outer blanks and trailing slashes, so the URL builders can append "/v1/..."
  // without doubling a slash. Keys are split at commas and newlines, with the blanks dropped.
  const auto endpoint = service_endpoint_from("  https://addons.example//  ", "RWQkey1, RWQkey2\nRWQkey3");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->base, "https://addons.example");
  EXPECT_EQ(endpoint->keys, (std::vector<std::string>{"RWQkey1", "RWQkey2", "RWQkey3"}));
  EXPECT_FALSE(service_endpoint_from(" // ", "RWQkey"));
  EXPECT_FALSE(service_endpoint_from("ftp://addons.example", "RWQkey"));
  EXPECT_FALSE(service_endpoint_from("addons.example", "RWQkey"));
  EXPECT_FALSE(service_endpoint_from("https://addons.example", " ,\n, "));
  EXPECT_EQ(catalog_url("https://a.example"), "https://a.example/v1/catalog.json");
  EXPECT_EQ(pack_url("https://a.example", "notes", "1.2"), "https://a.example/v1/packs/notes/1.2");
  EXPECT_EQ(tool_url("https://a.example", "echo", "3"), "https://a.example/v1/tools/echo/3");
}

TEST(ServiceEndpoint, TheTestServiceIsTakenOnlyOnLoopbackAndWithItsKey) {
  const ServiceEndpoint builtin{"https://addons.example", {"RWQbuiltin"}};
  // Dereferencing unchecked works because a built-in endpoint is passed each time, so a refused
  // override still yields one.
  const auto choose = [&](std::optional<std::string> url, std::optional<std::string> key) {
    return endpoint_with_test_override(builtin, url, key)->base;
  };
  EXPECT_EQ(choose("http://127.0.0.1:8123", "RWQtest"), "http://127.0.0.1:8123");
  // The test key replaces the built-in keys instead of joining them.
  EXPECT_EQ(endpoint_with_test_override(builtin, "http://127.0.0.1:8123", "RWQtest")->keys,
            std::vector<std::string>{"RWQtest"});
  // A missing half, another host, the name localhost or a path after the port leaves the built-in
  // endpoint in place.
  EXPECT_EQ(choose("http://127.0.0.1:8123", std::nullopt), builtin.base);
  EXPECT_EQ(choose(std::nullopt, "RWQtest"), builtin.base);
  EXPECT_EQ(choose("https://evil.example", "RWQtest"), builtin.base);
  EXPECT_EQ(choose("http://localhost:8123", "RWQtest"), builtin.base);
  EXPECT_EQ(choose("http://127.0.0.1:8123/path", "RWQtest"), builtin.base);
  // A build without a service of its own still takes the test service.
  EXPECT_EQ(endpoint_with_test_override(std::nullopt, "http://127.0.0.1:8123", "RWQtest")->base,
            "http://127.0.0.1:8123");
  EXPECT_FALSE(endpoint_with_test_override(std::nullopt, std::nullopt, std::nullopt));
}

class SignedCatalogTest : public test::AddonFixture {
 protected:
  ServiceEndpoint endpoint() { return {"http://127.0.0.1:1", keys()}; }
  std::string envelope_of(const json::Value& payload) { return signed_text(json::to_compact(payload)); }
  // Gives "ok 1 2" for one category and two items, otherwise the problem code, with ": " and the
  // detail when there is one.
  std::string outcome(std::string_view bytes) {
    Result<Catalog> c = read_signed_catalog(bytes, endpoint());
    if (c) return "ok " + std::to_string(c->categories.size()) + " " + std::to_string(c->items.size());
    const Problem p = Problem::from_error(c.error());
    return p.code + (p.detail ? ": " + *p.detail : "");
  }
  // Going through a typed Item gives JSON in the form the reader expects, unlike the hand-written
  // broken entry below.
  json::Value item_value(const std::string& id) {
    Item i = item(id, "1");
    i.provides = {SkillPackPart{Package{"/v1/packs/" + id + "/1", 10, std::string(64, 'a')}, {"notes"}}};
    return *json::to_value(i);
  }
};

TEST_F(SignedCatalogTest, ReadsWhatAKeySigned) {
  // Each list holds one good and one unusable entry. The expected "ok 1 1" shows that bad entries
  // are dropped singly while the rest stands.
  json::Value catalog{{"schema", 1},
                      {"version", 3},
                      {"categories", json::Value::array({json::Value{{"id", "x"}, {"text", {{"en", "X"}}}}, 5})},
                      {"items", json::Value::array({item_value("notes-kit"), json::Value{{"id", "broken"}}})}};
  EXPECT_EQ(outcome(envelope_of(catalog)), "ok 1 1");
  EXPECT_EQ(outcome(envelope_of(json::Value{{"schema", 0}, {"version", 1}})), "ok 0 0");
  EXPECT_EQ(outcome(envelope_of(json::Value{{"schema", 2}, {"version", 1}})), "addonsNeedsNewerApp");
  // The detail's prefix tells which layer failed: the envelope, its payload or the signed catalog
  // text. A good signature doesn't excuse trailing text or a missing version.
  EXPECT_TRUE(outcome(signed_text(R"({"schema":1,"version":1} x)")).starts_with("addonsBadCatalog: catalog: "));
  EXPECT_TRUE(outcome(signed_text(R"({"schema":1})")).starts_with("addonsBadCatalog: catalog: "));
  EXPECT_TRUE(outcome("not json").starts_with("addonsBadCatalog: envelope: "));
  EXPECT_TRUE(outcome(R"({"payload": "***", "signatures": []})").starts_with("addonsBadCatalog: payload: "));
  const std::string payload = json::to_compact(catalog);
  // An unreadable signature, a legacy one and one by an unlisted key end in the same code.
  EXPECT_EQ(outcome(skills::test::envelope(payload, {"garbage"})), "addonsBadSignature");
  EXPECT_EQ(outcome(skills::test::envelope(payload, {signer.sign(payload, /*legacy=*/true)})), "addonsBadSignature");
  skills::test::Minisign stranger{dir.path() / "stranger"};
  EXPECT_EQ(outcome(skills::test::envelope(payload, {stranger.sign(payload)})), "addonsBadSignature");
}

TEST_F(SignedCatalogTest, TheSavedCopyIsCheckedAgainstTheCurrentKeys) {
  const fsys::path addons = dir.path() / "addons";
  EXPECT_FALSE(load_cached_catalog(addons, endpoint()));
  fsys::create_directories(addons);
  zqv::test::put(catalog_file_path(addons),
                 envelope_of(json::Value{
                     {"schema", 1}, {"version", 7}, {"items", json::Value::array({item_value("notes-kit")})}}));
  auto saved = load_cached_catalog(addons, endpoint());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->catalog.version, 7u);
  EXPECT_TRUE(saved->saved_at && *saved->saved_at > 1700000000);
  // Loading checks the signature again, so the same file yields nothing without an endpoint or
  // with keys that didn't sign it.
  EXPECT_FALSE(load_cached_catalog(addons, std::nullopt));
  skills::test::Minisign other{dir.path() / "other"};
  EXPECT_FALSE(load_cached_catalog(addons, ServiceEndpoint{"http://127.0.0.1:1", {other.public_key()}}));

  // The merged catalog reports version 1, not the saved copy's 7, and the saved item follows the
  // built-in ones.
  const Catalog merged = merge_with_builtin_catalog(&saved->catalog);
  EXPECT_EQ(merged.version, 1u);
  ASSERT_EQ(merged.items.size(), builtin_addon_catalog().items.size() + 1);
  EXPECT_EQ(merged.items.back().id, "notes-kit");
  EXPECT_EQ(merge_with_builtin_catalog(nullptr), builtin_addon_catalog());
}

}  // namespace
}  // namespace zqv::runtime::addons
