/*
 * These tests drive the updater's check and download against local servers and compare the
 * resulting status with the files left on disk. Each test builds its own Harness, publishes an
 * artifact and its signature, writes a feed that points at them, then runs a task on the shared
 * h.ctx. A later call in the same test starts from the status the earlier one left, so the order
 * of the steps matters. Files are expected under updates/<version>/ in the harness folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "apps/desktop/update/io/integration/harness.hpp"
#include "apps/desktop/update/problems.hpp"
#include "apps/desktop/update/records.hpp"
#include "zqv-runtime/download/integration/loopback_nginx.hpp"

namespace zqv::update::testing {
namespace {

// Asks the system's own tool, so the expected digest doesn't come from the hashing code under
// test. The tool prints 64 hex digits before the file name, and the substr keeps just those. If
// the tool can't be started or prints nothing, the result is empty.
std::string sha256sum(const fsys::path& file) {
  std::string out;
  if (FILE* p = ::popen(("sha256sum " + file.string()).c_str(), "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 64);
    ::pclose(p);
  }
  return out;
}

// The two extras are pasted in as raw JSON, so their commas matter: extra_entry follows the
// signature and must begin with a comma, while extra_top precedes "platforms" and must end with
// one. Nothing is escaped, so no argument may hold a bare quote.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature,
                      const std::string& extra_entry = "", const std::string& extra_top = "") {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-01-02T12:00:00Z",)" + extra_top +
         R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + "\"" + extra_entry +
         "}}}";
}

TEST(Updater, WholeFileWayFromCheckToReady) {
  Harness h;
  ASSERT_TRUE(h.key.ok() && h.feed.ready());
  const std::string artifact(300000, 'a');
  const std::string sig = h.publish("q-0.2.0", artifact, h.key);
  // The entry has neither size nor sha256, so the digest expected further down has to be worked
  // out from the received bytes.
  h.set_feed(feed_json("0.2.0", h.feed.url("q-0.2.0"), sig, "", R"("minVersion":"0.1.7",)"));

  Result<UpdateStatus> checked = h.run(check_then_download(h.ctx, true));
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_EQ(checked->phase, UpdatePhase::ready) << (checked->error ? checked->error->text() : "");
  EXPECT_EQ(checked->version, "0.2.0");
  EXPECT_TRUE(checked->mandatory);
  // The status rewrites pub_date: the feed's 2026-01-02T12:00:00Z must come out in exactly this
  // spelling.
  EXPECT_EQ(checked->date, "2026-01-02 12:00:00.0 +00:00:00");
  const fsys::path folder = h.dir.path() / "updates" / "0.2.0";
  EXPECT_EQ(checked->details.sha256, sha256sum(folder / "artifact"));
  EXPECT_EQ(checked->size, artifact.size());
  const auto ready = parse_ready_file(test::get(folder / "ready.json"));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->sha256, checked->details.sha256);
  // Comparing the whole vector also catches a second notification for the same version.
  EXPECT_EQ(h.notified, std::vector<std::string>{"0.2.0"});
  bool saw_progress = false;
  for (const UpdateStatus& s : h.events) saw_progress |= s.phase == UpdatePhase::downloading && s.progress;
  EXPECT_TRUE(saw_progress);
}

TEST(Updater, RangedWayAgainstNginxWithResumeAndDigest) {
  Harness h;
  ASSERT_TRUE(h.key.ok());
  ::chmod(h.dir.path().c_str(), 0755);  // nginx's workers read as another user
  const fsys::path www = h.dir.path() / "nginx-www";
  fsys::create_directories(www);
  // A pattern rather than one repeated letter, so that a piece written at the wrong place changes
  // the digest. The bytes run 0, 138, 25 and so on, and repeat every 251 bytes; as 251 is prime,
  // the period doesn't line up with power-of-two piece sizes.
  std::string artifact(3 << 20, '\0');
  for (std::size_t i = 0; i < artifact.size(); ++i) artifact[i] = static_cast<char>(i * 7919 % 251);
  test::put(www / "q-0.3.0", artifact);
  const std::string sig = crypto::base64_encode(h.key.sign_file(www / "q-0.3.0"));
  runtime::download::testing::LoopbackNginx nginx(www, h.dir.path() / "nginx");
  ASSERT_TRUE(nginx.ready());
  const std::string digest = sha256sum(www / "q-0.3.0");
  // The feed carries the digest in capitals although sha256sum prints small letters, so this
  // passes only if the comparison ignores case.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  h.set_feed(feed_json("0.3.0", nginx.url("q-0.3.0"), sig,
                       R"(,"size":)" + std::to_string(artifact.size()) + R"(,"sha256":")" + upper + "\""));
  Result<UpdateStatus> done = h.run(check_then_download(h.ctx, false));
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->phase, UpdatePhase::ready) << (done->error ? done->error->text() : "");
  EXPECT_EQ(done->details.sha256, upper);  // the feed's own text is kept
  EXPECT_EQ(sha256sum(h.dir.path() / "updates/0.3.0/artifact"), digest);
}

TEST(Updater, SignaturesByAnotherKeyAreRefusedOnBothWays) {
  Harness h;
  test::Minisign stranger{h.dir.path() / "stranger"};
  ASSERT_TRUE(stranger.ok() && h.feed.ready());
  const std::string artifact(100000, 'b');
  const std::string sig = h.publish("q-0.2.0", artifact, stranger);
  // The same bytes and foreign signature go through twice, first without size and digest, then
  // with both correct. In the second round the signature is the only thing wrong, so a matching
  // digest must not be enough to accept the file.
  for (const std::string& extra :
       {std::string(), R"(,"size":100000,"sha256":")" + sha256sum(h.feed.root() / "q-0.2.0") + "\""}) {
    h.set_feed(feed_json("0.2.0", h.feed.url("q-0.2.0"), sig, extra));
    Result<UpdateStatus> result = h.run(check_then_download(h.ctx, true));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->phase, UpdatePhase::available) << extra;
    // Said as a refused signature, not as a download to try again.
    ASSERT_TRUE(result->error) << extra;
    EXPECT_EQ(result->error->code, "updateSignatureRefused") << result->error->text();
    EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/0.2.0/artifact")) << extra;
    EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/0.2.0/ready.json")) << extra;
  }
}

TEST(Updater, FeedOutcomes) {
  Harness h;
  ASSERT_TRUE(h.feed.ready());
  const std::string sig = h.publish("q", "x", h.key);
  // Not newer: nothing on offer.
  h.set_feed(feed_json("0.1.6", h.feed.url("q"), sig));
  // The flag tells a check the user asked for (true) from a background one (false); the cases
  // below depend on that difference.
  Result<UpdateStatus> s = h.run(check_for_update(h.ctx, true));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->phase, UpdatePhase::idle);
  EXPECT_TRUE(s->details.last_checked);
  // No entry for this platform counts as no update.
  h.set_feed(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})");
  s = h.run(check_for_update(h.ctx, true));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->details.last_error);
  // A background check reports its error only through the status.
  h.set_feed("not a feed");
  s = h.run(check_for_update(h.ctx, false));
  EXPECT_TRUE(s.ok());
  ASSERT_TRUE(s->details.last_error);
  EXPECT_EQ(s->details.last_error->code, "updateFeedUnreadable");
  // Withheld by the rollout for a background check, offered to one who asks.
  h.set_feed(feed_json("0.2.0", h.feed.url("q"), sig, "", R"("rollout":0.0001,)"));
  // Relies on the bucket of "install-id" lying outside a rollout of 0.0001. The same feed is then
  // checked again with the flag set, so the flag alone explains the change from idle to available.
  s = h.run(check_for_update(h.ctx, false));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->phase, UpdatePhase::idle);
  EXPECT_EQ(s->details.rollout, 0.0001);
  EXPECT_EQ(s->details.bucket, rollout_bucket("install-id"));
  s = h.run(check_for_update(h.ctx, true));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->phase, UpdatePhase::available);
  // A download cut short fails with the status error and no artifact.
  h.set_feed(feed_json("0.2.1", h.feed.url("q?cut=0"), sig));
  // Replaces the one-byte artifact under the same name, so there is a long body to cut. The feed
  // still carries the signature of "x", but the transfer must fail before signatures are looked
  // at, hence the code "network" below.
  h.publish("q", std::string(200000, 'q'), h.key);
  (void)h.run(check_for_update(h.ctx, true));
  Result<UpdateStatus> cut = h.run(download_update(h.ctx));
  EXPECT_FALSE(cut.ok());
  // The phase goes back to available, so the version stays on offer after the failure.
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::available);
  // The value_or turns a missing error into a failed comparison instead of a read of an empty
  // optional.
  EXPECT_EQ(h.ctx->updates->snapshot().error.value_or(Problem()).code, "network");
  EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/0.2.1/artifact"));
}

// Each way a check fails is said by its cause, in the status and in the
// asked check's refusal alike.
TEST(Updater, AFailedCheckNamesItsCause) {
  Harness h;
  ASSERT_TRUE(h.feed.ready());
  // The address as the updater should report it, with {{target}} and {{arch}} already filled in as
  // linux and x86_64.
  const std::string feed = h.feed.url("feeds/linux/x86_64/latest.json");
  struct Case {
    std::string what;
    std::string address;                  // the feed's address template; empty: the fake feed's
    std::optional<std::string> document;  // none: no feed file at all
    Problem want;                         // without a detail: the parser's or the client's own words, whatever they are
  };
  // The version "../../0.2.0" matters because versions name folders under updates/, and such a
  // text would lead out of it. In the case where nothing listens, the wanted url has lost its ?v=
  // query, so the reported address is shorter than the one fetched.
  const std::vector<Case> cases{
      {"no feed there", "", std::nullopt,
       Problem("endpointAnsweredError")
           .with_str_param("url", feed)
           .with_u16_param("status", 404)
           .with_detail("the update feed answered with status 404")},
      {"not JSON", "", "<html>", Problem("updateFeedUnreadable")},
      {"a hostile version", "", R"({"version":"../../0.2.0","url":"https://u.example/q","signature":"s"})",
       feed_unreadable_problem("the update feed names no valid version")},
      {"no download", "", R"({"version":"0.2.0"})", feed_unreadable_problem("the update feed names no download")},
      {"nothing listening", "http://127.0.0.1:1/feed.json?v={{current_version}}", std::nullopt,
       Problem("endpointUnreachable").with_str_param("url", "http://127.0.0.1:1/feed.json")},
      {"an address that isn't secure", "http://updates.example/feed.json", std::nullopt,
       feed_insecure_problem("http://updates.example/feed.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the document of the case before, since a case without one must meet a missing file.
    // Removing a file that isn't there is no error, which the first round needs.
    fsys::remove(h.feed.root() / "feeds/linux/x86_64/latest.json");
    if (c.document) h.set_feed(*c.document);
    // Each case gets a new updater because the endpoint is fixed at construction. An empty
    // RunningProgram will do, as a check never reads it, and the key is only parsed when a
    // signature is verified.
    h.ctx->shell = std::make_shared<LinuxUpdater>(
        updater_section_from(c.address.empty() ? h.feed.url("feeds/{{target}}/{{arch}}/latest.json") : c.address,
                             "key"),
        "0.1.6", RunningProgram{});
    Result<UpdateStatus> refused = h.run(check_for_update(h.ctx, true));
    ASSERT_FALSE(refused.ok());
    const Problem said = Problem::from_error(refused.error());
    // The stored status and the returned error must be the same Problem, parameters and detail
    // included.
    EXPECT_EQ(h.ctx->updates->snapshot().details.last_error, said);
    // The updater's words ride along as the detail; the cause is the code.
    EXPECT_EQ(said.code, c.want.code);
    EXPECT_EQ(said.params, c.want.params);
    // Where the case gives no detail, the text comes from a parser or the HTTP client, so the test
    // asks just that there is some.
    if (c.want.detail) EXPECT_EQ(said.detail, c.want.detail);
    else EXPECT_FALSE(said.detail.value_or("").empty());
  }
}

}  // namespace
}  // namespace zqv::update::testing
