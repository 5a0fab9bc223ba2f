// One update of 200 MiB (or the size given in MiB) served by nginx on
// 127.0.0.1, from the feed check to "ready": the updater (ranged download,
// SHA-256 and Minisign signature checked) against the same work done by
// `curl` (the file and its signature), then `sha256sum`, then `minisign -V`. Each side runs twice and its
// best time counts. Usage: bench_update [size in MiB]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/desktop/update/io/integration/harness.hpp"
#include "zqv-core/testing/varied_file.hpp"
#include "zqv-runtime/download/integration/loopback_nginx.hpp"

namespace {

using namespace zqv;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Check, download and verify until the status says ready; 0 on failure.
double ours(update::testing::Harness& h) {
  (void)h.ctx->updates->discard();  // the previous run's version folder goes
  const auto start = Clock::now();
  Result<update::UpdateStatus> status = h.run(update::check_then_download(h.ctx, true));
  const auto end = Clock::now();
  const double elapsed = std::chrono::duration<double>(end - start).count();
  if (!status || status->phase != update::UpdatePhase::ready) {
    const std::string why = !status                      ? status.error().message()
                            : status->error              ? status->error->text()
                            : status->details.last_error ? status->details.last_error->text()
                                                         : std::string("?");
    std::fprintf(stderr, "the update didn't get ready: %s\n", why.c_str());
    return 0;
  }
  return elapsed;
}

double step(const std::string& line) {
  const auto start = Clock::now();
  if (std::system((line + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    return -1;
  }
  return seconds_since(start);
}

struct Tools {
  double curl = 0, sha256sum = 0, minisign = 0;
  double total() const { return curl + sha256sum + minisign; }
};

Tools tools(const std::string& url, const std::filesystem::path& out, const update::testing::Harness& h) {
  Tools t;
  const std::string file = out.string();
  t.curl = step("curl -sS -o " + file + " " + url + " -o " + file + ".minisig " + url + ".minisig");
  t.sha256sum = step("sha256sum " + file);
  t.minisign = step(std::string(ZQV_MINISIGN) + " -V -q -p " + h.key.public_key_path().string() + " -m " + file);
  std::filesystem::remove(file);
  std::filesystem::remove(file + ".minisig");
  if (t.curl < 0 || t.sha256sum < 0 || t.minisign < 0) return {};
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 200;
  update::testing::Harness h;
  if (!h.key.ok() || !h.feed.ready()) {
    std::fprintf(stderr, "minisign or the fake feed didn't start\n");
    return 1;
  }
  std::filesystem::permissions(h.dir.path(), std::filesystem::perms(0755));  // nginx's workers read as another user
  const std::filesystem::path www = h.dir.path() / "nginx-www";
  std::filesystem::create_directories(www);
  std::filesystem::permissions(www, std::filesystem::perms(0755));
  const std::filesystem::path artifact = www / "quorlin-9.0.0";
  const std::string sha = test::write_varied_file(artifact, mib);
  const std::string signature = crypto::base64_encode(h.key.sign_file(artifact));
  runtime::download::testing::LoopbackNginx nginx(www, h.dir.path() / "nginx");
  if (!nginx.ready()) {
    std::fprintf(stderr, "nginx didn't start\n");
    return 1;
  }
  h.set_feed(R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":")" + nginx.url("quorlin-9.0.0") +
             R"(","signature":")" + signature + R"(","size":)" + std::to_string(mib << 20) + R"(,"sha256":")" + sha +
             R"("}}})");
  // Both sides read the served file from the page cache.
  (void)step("cat " + artifact.string());

  double best_ours = 0;
  Tools best_tools;
  for (int round = 0; round < 2; ++round) {
    const double t = ours(h);
    const Tools o = tools(nginx.url("quorlin-9.0.0"), h.dir.path() / "curl.bin", h);
    if (t > 0 && (best_ours == 0 || t < best_ours)) best_ours = t;
    if (o.total() > 0 && (best_tools.total() == 0 || o.total() < best_tools.total())) best_tools = o;
  }
  (void)h.ctx->updates->discard();

  std::printf("update: %llu MiB from nginx on 127.0.0.1, check to ready\n", static_cast<unsigned long long>(mib));
  std::printf("quorlin (feed, 6 x 64 MiB ranges, SHA-256 and signature): %6.2f s\n", best_ours);
  std::printf("curl + sha256sum + minisign -V:                          %6.2f s (%.2f + %.2f + %.2f)\n",
              best_tools.total(), best_tools.curl, best_tools.sha256sum, best_tools.minisign);
  if (best_ours > 0 && best_tools.total() > 0)
    std::printf("quorlin faster by: %.2fx\n", best_tools.total() / best_ours);
  return best_ours > 0 && best_tools.total() > 0 ? 0 : 1;
}
