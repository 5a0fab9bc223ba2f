/*
 * Runs the pack download and the catalog refresh against a local fixture server and compares each
 * result as one line of text. The fixture serves files from root, so a test changes what the
 * server says by writing a file there or by adding a query that makes the answer misbehave. The
 * stored catalog lives in a separate folder that lasts for the whole test, so the order of the
 * connect calls matters.
 */
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-skills/envelope.hpp"
#include "zqv-skills/tests/signing.hpp"

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;
using zqv::test::get;
using zqv::test::put;

class AddonFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer.ok());
    ASSERT_TRUE(service.ready());
    fsys::create_directories(root / "v1/packs/notes");
    put(root / "v1/packs/notes/1", archive);
  }
  // Flattens a result to "ok 1000", the size of the archive, or to "code: detail", so that one
  // string comparison covers success, problem code and detail.
  std::string outcome(const Result<std::string>& r) {
    if (r) return "ok " + std::to_string(r->size());
    const Problem p = Problem::from_error(r.error());
    return p.code + (p.detail ? ": " + *p.detail : "");
  }
  // The query changes what the server sends while package says what is expected, so either side
  // can be made wrong alone.
  std::string download(const std::string& query, Package package, std::chrono::milliseconds limit = kArchiveTimeLimit) {
    return outcome(
        async::block_on(io, download_pack(*client, service.origin() + "/v1/packs/notes/1" + query, package, limit)));
  }
  std::string connect(std::optional<ServiceEndpoint> endpoint) {
    Result<void> r = async::block_on(io, connect_addons(*client, endpoint, dir.path() / "addons"));
    if (r) return "ok";
    const Problem p = Problem::from_error(r.error());
    return p.code + (p.detail ? ": " + *p.detail : "");
  }
  // The signature covers the payload's exact bytes, so the same string has to go to both sign and
  // envelope.
  void publish_catalog(std::uint64_t version) {
    const std::string payload = R"({"schema":1,"version":)" + std::to_string(version) + "}";
    put(root / "v1/catalog.json", skills::test::envelope(payload, {signer.sign(payload)}));
  }

  // Members are built in this order: root and signer need dir, and service needs both dir and
  // root.
  zqv::test::TempDir dir;
  fsys::path root = dir.path() / "www";
  skills::test::Minisign signer{dir.path() / "keys"};
  // The comma expression creates root before the server is started on it, which is earlier than
  // SetUp could do it.
  zqv::test::FixtureServer service{
      fsys::path(ZQV_FIXTURES_DIR) / "fake-addons.py", dir.path(), {(fsys::create_directories(root), root.string())}};
  boost::asio::io_context io;
  Result<http::Client> client = addon_http_client();
  std::string archive = std::string(1000, 'p');
  Package package{"/v1/packs/notes/1", 1000, skills::sha256_hex(std::string(1000, 'p'))};
};

TEST_F(AddonFetchTest, AnArchiveIsExactlyTheFileTheCatalogNames) {
  Package upper = package;
  // std::toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(download("", upper), "ok 1000");
  Package prefixed = package;
  prefixed.sha256 = "sha256:" + package.sha256;
  // Letter case is ignored in the hash, but a prefix is not stripped.
  EXPECT_EQ(download("", prefixed), "packDamaged: not the file the catalog names");
  Package other = package;
  other.sha256 = skills::sha256_hex("other");
  EXPECT_EQ(download("", other), "packDamaged: not the file the catalog names");
  EXPECT_EQ(download("?short=1", package), "packDamaged: not the file the catalog names");
  EXPECT_EQ(download("?extra=1", package), "packDamaged: more arrived than the catalog names");
  EXPECT_EQ(download("?status=404", package), "addonsUnreachable: HTTP 404 Not Found");
  // 299 still counts as success, so the body is read and then fails the comparison, unlike 404,
  // which is reported by its status.
  EXPECT_EQ(download("?status=299", package), "packDamaged: not the file the catalog names");
  EXPECT_EQ(download("?status=599", package), "addonsUnreachable: HTTP 599 <unknown status code>");
  EXPECT_EQ(download("?redirect=/v1/packs/notes/1", package), "addonsUnreachable: HTTP 302 Found");
  // The 1000 ms limit ends an answer that never finishes and appears in the message as 1 second.
  EXPECT_EQ(download("?endless", package, std::chrono::milliseconds(1000)),
            "addonsUnreachable: nothing whole after 1 seconds");
}

TEST_F(AddonFetchTest, TheCatalogRefreshNeverGoesBack) {
  const ServiceEndpoint endpoint{service.origin(), {signer.public_key()}};
  EXPECT_EQ(connect(std::nullopt), "addonsNoBackend");
  EXPECT_EQ(connect(endpoint), "addonsUnreachable: HTTP 404");
  publish_catalog(7);
  EXPECT_EQ(connect(endpoint), "ok");
  EXPECT_EQ(get(dir.path() / "addons/catalog.json"), get(root / "v1/catalog.json"));
  // 6 is below the stored 7, so it is refused and the stored copy stays, which the next check sees
  // as a difference from the served file.
  publish_catalog(6);
  EXPECT_EQ(connect(endpoint), "addonsRollback");
  EXPECT_NE(get(dir.path() / "addons/catalog.json"), get(root / "v1/catalog.json"));
  // The same version again is no step back: only a lower one is refused.
  publish_catalog(7);
  EXPECT_EQ(connect(endpoint), "ok");
  // A stored copy no current key signed counts as none.
  skills::test::Minisign other{dir.path() / "other"};
  // Version 2 is below the stored 7 and passes only because the stored copy was signed by signer,
  // whose key isn't in this endpoint.
  const std::string payload = R"({"schema":1,"version":2})";
  put(root / "v1/catalog.json", skills::test::envelope(payload, {other.sign(payload)}));
  EXPECT_EQ(connect(ServiceEndpoint{service.origin(), {other.public_key()}}), "ok");
  put(root / "v1/catalog.json", std::string(kMaxCatalogBody + 1, ' '));
  EXPECT_EQ(connect(endpoint), "addonsBadCatalog: too large");
  // Exactly the limit passes the size check, so the failure now comes from reading the spaces as
  // an envelope.
  put(root / "v1/catalog.json", std::string(kMaxCatalogBody, ' '));
  EXPECT_TRUE(connect(endpoint).starts_with("addonsBadCatalog: envelope: "));
}

}  // namespace
}  // namespace zqv::runtime::addons
