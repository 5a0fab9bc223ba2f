#pragma once
// A loopback update service for the updater's tests: the fake feed fixture
// serving a folder, a signing key made by minisign, and an updater context
// whose events are recorded.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/update/io/service.hpp"
#include "zqv-core/async/block_on.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/testing/minisign.hpp"
#include "zqv-core/testing/temp_dir.hpp"

extern char** environ;

namespace zqv::update::testing {

namespace fsys = std::filesystem;

// scripts/fixtures/fake-update-feed.py serving `root`.
class FakeFeed {
 public:
  explicit FakeFeed(fsys::path root, fsys::path work) : root_(std::move(root)) {
    fsys::create_directories(root_);
    const std::string port_file = (work / "feed.port").string();
    // Debian's python3 by full path: a version manager's shim on PATH can
    // take seconds to start under load.
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(ZQV_SOURCE_DIR) + "/scripts/fixtures/fake-update-feed.py", port_file,
                                     root_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 1200 && pid_ > 0 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      port_ = test::get(port_file);
    }
  }
  ~FakeFeed() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return !port_.empty(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + "/" + path; }
  const fsys::path& root() const { return root_; }

 private:
  fsys::path root_;
  pid_t pid_ = -1;
  std::string port_;
};

struct Harness {
  test::TempDir dir;
  test::Minisign key{dir.path() / "key"};
  FakeFeed feed{dir.path() / "www", dir.path()};
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  std::mutex mutex;
  std::vector<UpdateStatus> events;
  std::shared_ptr<UpdaterContext> ctx = std::make_shared<UpdaterContext>();
  std::vector<std::string> notified;

  explicit Harness(std::string running = "0.1.6", RunningProgram program = {}) {
    const auto section = updater_section_from(feed.url("feeds/{{target}}/{{arch}}/latest.json"),
                                              crypto::base64_encode(key.public_key_file()));
    UpdateStatus initial;
    initial.current = running;
    initial.configured = updater_configured(section);
    ctx->updates = std::make_shared<Updates>(dir.path() / "updates", initial, [this](const UpdateStatus& s) {
      std::lock_guard lock(mutex);
      events.push_back(s);
    });
    ctx->shell = std::make_shared<LinuxUpdater>(section, running, std::move(program));
    ctx->client = std::make_shared<http::Client>(std::move(http::Client::create({}).value()));
    ctx->blocking = &pool;
    ctx->executor = io.get_executor();
    ctx->prefs = [] { return UpdaterPrefs{"install-id", true}; };
    ctx->notify_ready = [this](const std::string& v) { notified.push_back(v); };
  }

  // Puts an artifact in the served folder and its signature beside it.
  std::string publish(const std::string& name, const std::string& bytes, const test::Minisign& signer) {
    const fsys::path file = feed.root() / name;
    fsys::create_directories(file.parent_path());
    test::put(file, bytes);
    return crypto::base64_encode(signer.sign_file(file));
  }
  void set_feed(const std::string& json) {
    const fsys::path file = feed.root() / "feeds/linux/x86_64/latest.json";
    fsys::create_directories(file.parent_path());
    test::put(file, json);
  }

  template <class T>
  T run(async::Task<T> task) {
    return async::block_on(io, std::move(task));
  }
};

}  // namespace zqv::update::testing
