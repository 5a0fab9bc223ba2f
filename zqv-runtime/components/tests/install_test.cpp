// Installing components end to end: archives built here, served with Range
// support on 127.0.0.1, fetched, verified, unpacked and marked.

#include "zqv-runtime/components/install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/http/tests/loopback_fixture.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/components/tests/served_archives.hpp"
#include "zqv-runtime/download/tests/progress_log.hpp"

namespace zqv::runtime::components {
namespace {

namespace fs = std::filesystem;
using testing::RangeFiles;
using testing::sha256_hex;
using testing::tar_gz;
using zqv::test::TempDir;

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string, so a
// missing file shows up as a failed comparison with the expected text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test packs archives in memory, registers them through serve_file, wraps the results in a
// backend component and runs install against a temporary folder tree. What landed under
// `backends`, what is left in `downloads` and what `progress` recorded are then checked from
// outside.
class ComponentInstall : public http::testing::Loopback {
 protected:
  // Size and digest are computed from the very bytes served, so the entry verifies unless a test
  // alters it afterwards. RangeFiles looks names up when a request comes in, which is why files
  // can be added after the server has started.
  ComponentFile serve_file(const http::Server& server, std::string name, const std::string& body) {
    files.add(name, body);
    return ComponentFile{name, url(server, "/" + name), body.size(), sha256_hex(body)};
  }

  // The id doubles as the folder name under `backends` and as the marker's text, so it has to stay
  // the same as in install_old_version.
  Component backend(std::vector<ComponentFile> archives) {
    Component c;
    c.id = "cuda-13.4";
    c.label = "NVIDIA CUDA 13.4";
    c.backend = "CUDA";
    c.platform = std::string(kPlatformTag);
    c.files = std::move(archives);
    return c;
  }

  // Runs the install coroutine to its end and returns its result. The default token has no source
  // in the test, so such an install is not cancelled.
  Result<void> install(const Component& c, async::CancelToken token = {}) {
    InstallContext context{{client, blocking}, backends, downloads};
    return run(install_component(context, c, std::move(token), progress.sink()));
  }

  // An earlier version that a failed install must leave alone.
  void install_old_version() {
    fs::create_directories(backends / "cuda-13.4");
    std::ofstream(backends / "cuda-13.4" / "llama-server") << "old";
    std::ofstream(backends / "cuda-13.4" / ".installed") << "cuda-13.4";
  }

  // `r` must hold an error; the tests assert that the install failed before they ask for the code.
  static std::string problem_code(const Result<void>& r) { return Problem::from_error(r.error()).code; }

  TempDir dir;
  // Built from `dir`, so `dir` has to stay declared above: members are initialised in the order of
  // declaration.
  const fs::path backends = dir.path() / "runtime" / "backends";
  const fs::path downloads = dir.path() / "runtime" / "downloads";
  RangeFiles files;
  // With one thread, the blocking steps posted here run one after another.
  boost::asio::thread_pool blocking{1};
  http::Client client = make_client();
  download::testing::ProgressLog progress;
};

TEST_F(ComponentInstall, FetchesUnpacksAndMarksTwoArchives) {
  // Each archive has its own top folder, and unpacking drops it: "llama/llama-server" lands as
  // "llama-server" and "cudart/lib/libcudart.so" as "lib/libcudart.so", both in the same component
  // folder.
  const std::string build = tar_gz({{"llama/llama-server", "server"}, {"llama/README", "read me"}});
  const std::string runtime = tar_gz({{"cudart/lib/libcudart.so", std::string(5000, 'x')}});
  const http::Server& server = serve(files.router());
  const Component c = backend({serve_file(server, "build.tar.gz", build), serve_file(server, "cudart.tgz", runtime)});
  ASSERT_TRUE(install(c)) << install(c).error().full_text();

  const fs::path folder = backends / "cuda-13.4";
  EXPECT_EQ(read(folder / "llama-server"), "server");
  EXPECT_EQ(read(folder / "lib" / "libcudart.so"), std::string(5000, 'x'));
  EXPECT_EQ(read(folder / ".installed"), "cuda-13.4");
  // The fetched archives are gone from the download folder once the install has succeeded.
  EXPECT_FALSE(fs::exists(downloads / "build.tar.gz"));
  EXPECT_FALSE(fs::exists(downloads / "cudart.tgz"));

  // One continuous count over both archives.
  const std::uint64_t total = build.size() + runtime.size();
  const std::vector<Progress> seen = progress.seen();
  ASSERT_FALSE(seen.empty());
  std::uint64_t before = 0;
  bool second_started = false;
  for (const Progress& p : seen) {
    // The total counts compressed archive bytes, not the 5000 unpacked ones, and is the full sum
    // from the first report on.
    EXPECT_EQ(p.total, total);
    EXPECT_GE(p.done, before) << "progress never goes back";
    before = p.done;
    // With archives of, say, 200 and 150 bytes, a count of 201 or more can be reached only if the
    // second continues where the first ended; a count restarting at zero would stay at 200 or
    // below.
    if (p.done > build.size()) second_started = true;
  }
  EXPECT_TRUE(second_started);
  EXPECT_EQ(seen.back().done, total);
  EXPECT_EQ(seen.back().phase, Phase::done);
}

TEST_F(ComponentInstall, ADigestMismatchInstallsNothing) {
  install_old_version();
  const std::string build = tar_gz({{"llama/llama-server", "new"}});
  const http::Server& server = serve(files.router());
  ComponentFile file = serve_file(server, "build.tar.gz", build);
  // The size still matches the served body, so the digest alone is wrong.
  file.sha256 = sha256_hex("something else");
  const Result<void> done = install(backend({file}));
  ASSERT_FALSE(done);
  EXPECT_EQ(problem_code(done), "checksumMismatch");
  // The old program and its marker both survive, which holds only if the digest is checked before
  // the old folder is touched.
  EXPECT_EQ(read(backends / "cuda-13.4" / "llama-server"), "old");
  EXPECT_TRUE(fs::exists(backends / "cuda-13.4" / ".installed"));
}

TEST_F(ComponentInstall, AnUnsafeArchiveIsAnIoFailureAndLeavesNoMarker) {
  install_old_version();
  // The good entry comes first, so unpacking has already begun when the second one is refused. The
  // digest fits these bytes, so verification lets the archive through.
  const std::string hostile = tar_gz({{"llama/llama-server", "new"}, {"llama/../../escape", "out"}});
  const http::Server& server = serve(files.router());
  const Result<void> done = install(backend({serve_file(server, "build.tar.gz", hostile)}));
  ASSERT_FALSE(done);
  const Problem problem = Problem::from_error(done.error());
  EXPECT_EQ(problem.code, "io");
  EXPECT_NE(problem.detail.value_or("").find("has an unsafe path"), std::string::npos) << problem.text();
  // Unlike after a digest mismatch, the old marker is gone here: the folder's contents were
  // already being replaced, and a half-unpacked folder must not count as installed.
  EXPECT_FALSE(fs::exists(backends / "cuda-13.4" / ".installed"));
  // With "llama" dropped, "../../escape" would lead from backends/cuda-13.4 to runtime/escape. The
  // folder above that is checked too.
  EXPECT_FALSE(fs::exists(dir.path() / "runtime" / "escape"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

TEST_F(ComponentInstall, CancelledBeforeTheDownloadLeavesTheOldVersion) {
  install_old_version();
  const http::Server& server = serve(files.router());
  async::CancelSource cancel;
  // Cancelled before install is called, so the token is already set when the coroutine starts.
  cancel.cancel();
  const Result<void> done =
      install(backend({serve_file(server, "build.tar.gz", tar_gz({{"llama/llama-server", "new"}}))}), cancel.token());
  ASSERT_FALSE(done);
  EXPECT_EQ(problem_code(done), "cancelled");
  EXPECT_EQ(read(backends / "cuda-13.4" / "llama-server"), "old");
}

TEST_F(ComponentInstall, AComponentWithoutArchivesIsRemarked) {
  install_old_version();
  ASSERT_TRUE(install(backend({})));
  // An empty file list still clears the old folder; what remains is the newly written marker.
  EXPECT_FALSE(fs::exists(backends / "cuda-13.4" / "llama-server"));
  EXPECT_EQ(read(backends / "cuda-13.4" / ".installed"), "cuda-13.4");
}

}  // namespace
}  // namespace zqv::runtime::components
