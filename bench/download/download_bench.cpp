// One run, one 1 GiB file served by nginx on 127.0.0.1: our downloader
// (64 MiB chunks, six at a time, digest checked) against `aria2c -x6 -s6`
// and a single curl stream. Usage: bench_download [size in MiB]

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/testing/varied_file.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/download/downloader.hpp"
#include "zqv-runtime/download/integration/loopback_nginx.hpp"

namespace {

using namespace zqv;
using runtime::DownloadJob;
using runtime::download::testing::LoopbackNginx;
using Clock = std::chrono::steady_clock;

// Writes one file of test data, serves it over loopback and fetches it three times in turn, with
// each copy deleted before the next download. ours and command both return seconds, with 0 for a
// failure, and main turns them into MB/s and ratios. Of the three downloads only ours decides the
// exit status; when aria2c or curl fails, its ratio line is left out.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double ours(const LoopbackNginx& nginx, const std::filesystem::path& target, std::uint64_t size,
            const std::string& sha) {
  // Declared before the client and the job, so it is destroyed after them.
  async::Runtime runtime;
  auto client = http::Client::create();
  if (!client) return 0;
  DownloadJob job(nginx.url("big.bin"), size, sha, target);
  const auto start = Clock::now();
  std::atomic<double> fetched_after{0};
  auto sink = [&](const runtime::Progress& p) {
    double none = 0;
    // Stores only the first report of a phase after downloading. If that comes at 1.8 s, 1.8
    // replaces the 0; a report at 2.1 s finds 1.8 and changes nothing. A failed exchange
    // overwrites none, so each call needs its own.
    if (p.phase != runtime::Phase::downloading) fetched_after.compare_exchange_strong(none, seconds_since(start));
  };
  // The sink refers to start and fetched_after in this frame, so the function must not return
  // before wait_on does.
  auto run = runtime::download::download_file(runtime::download::DownloadContext{*client, runtime.blocking_pool()}, job,
                                              {}, sink);
  const auto failure = async::wait_on(runtime.executor(), std::move(run));
  const double elapsed = seconds_since(start);
  if (failure) {
    std::fprintf(stderr, "our download failed: %s\n", runtime::download_failure_text(*failure).c_str());
    return 0;
  }
  std::printf("quorlin: fetched in %.2f s, verified and renamed in %.2f s more\n", fetched_after.load(),
              elapsed - fetched_after.load());
  return elapsed;
}

// Wall time with the start of the shell and the tool included. A failed command gives 0, which
// mbps and the ratio lines check for before they divide.
double command(const std::string& line) {
  const auto start = Clock::now();
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    return 0;
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const std::uint64_t size = mib << 20;
  runtime::testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::create_directories(dir / "www");
  std::filesystem::create_directories(dir / "out");
  // The file's length is given here in MiB and to the job in bytes, so both must come from mib.
  // The digest goes to our side only; the tools' command lines ask for no check.
  const std::string sha = test::write_varied_file(dir / "www" / "big.bin", mib);
  LoopbackNginx nginx(dir / "www", dir / "nginx");
  if (!nginx.ready()) {
    std::fprintf(stderr, "nginx didn't start\n");
    return 1;
  }

  // MB is a million bytes here, not a MiB: 1024 MiB in 2 s is 536.9 MB/s.
  auto mbps = [&](double seconds) { return seconds > 0 ? static_cast<double>(size) / 1e6 / seconds : 0.0; };
  const auto out = dir / "out";
  const double t_ours = ours(nginx, out / "ours.bin", size, sha);
  std::filesystem::remove(out / "ours.bin");
  const double t_aria = command("aria2c -q -x6 -s6 --file-allocation=none --allow-overwrite=true -d " + out.string() +
                                " -o aria.bin " + nginx.url("big.bin"));
  std::filesystem::remove(out / "aria.bin");
  const double t_curl = command("curl -sS -o " + (out / "curl.bin").string() + " " + nginx.url("big.bin"));
  std::filesystem::remove(out / "curl.bin");

  std::printf("file: %llu MiB from nginx on 127.0.0.1\n", static_cast<unsigned long long>(mib));
  std::printf("quorlin (6 x 64 MiB ranges, digest checked): %8.1f MB/s\n", mbps(t_ours));
  std::printf("aria2c -x6 -s6:                              %8.1f MB/s\n", mbps(t_aria));
  std::printf("curl, one stream:                            %8.1f MB/s\n", mbps(t_curl));
  // A ratio of speeds, so above 1 means ours was faster: 2 s against 3 s prints 1.50.
  if (t_ours > 0 && t_aria > 0) std::printf("quorlin / aria2c: %.2f\n", mbps(t_ours) / mbps(t_aria));
  if (t_ours > 0 && t_curl > 0) std::printf("quorlin / curl:   %.2f\n", mbps(t_ours) / mbps(t_curl));
  return t_ours > 0 ? 0 : 1;
}
