/*
 * Ties a served folder, a signing key and an updater context together, so that a test can publish
 * an artifact, name it in the feed and run the updater's tasks from its own thread. The feed's
 * address and the public key go into the updater section; status changes and ready notices come
 * back into vectors that a test can read.
 */
#pragma once
// A loopback update service for the updater's tests: the fake feed fixture
// serving a folder, a signing key made by minisign, and an updater context
// whose events are recorded.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/update/io/service.hpp"
#include "zqv-core/async/block_on.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/minisign.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::update::testing {

namespace fsys = std::filesystem;

// scripts/fixtures/fake-update-feed.py serving `root`.
class FakeFeed {
 public:
  FakeFeed(const fsys::path& root, const fsys::path& work)
      : root_(made(root)),
        server_(fsys::path(ZQV_SOURCE_DIR) / "scripts/fixtures/fake-update-feed.py", work, {root_.string()}) {}
  bool ready() const { return server_.ready(); }
  std::string url(const std::string& path) const { return server_.origin() + "/" + path; }
  const fsys::path& root() const { return root_; }

 private:
  static fsys::path made(const fsys::path& folder) {
    fsys::create_directories(folder);
    return folder;
  }
  // Declared before the server: members are built in this order, and the server's arguments read
  // this path.
  fsys::path root_;
  test::FixtureServer server_;
};

// The context's callbacks hold `this`, so a harness has to stay where it was built; its mutex
// member rules out copying and moving.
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
    // A fixed install id gives the same rollout bucket in every run.
    ctx->prefs = [] { return UpdaterPrefs{"install-id", true}; };
    ctx->notify_ready = [this](const std::string& v) { notified.push_back(v); };
  }

  // Puts an artifact in the served folder and its signature beside it.
  std::string publish(const std::string& name, const std::string& bytes, const test::Minisign& signer) {
    const fsys::path file = feed.root() / name;
    fsys::create_directories(file.parent_path());
    test::put(file, bytes);
    // Signed from the file on disk, so the file is written first. The result is ready for a feed's
    // "signature" field.
    return crypto::base64_encode(signer.sign_file(file));
  }
  void set_feed(const std::string& json) {
    // Where the constructor's address template leads once "{{target}}" is "linux" and "{{arch}}"
    // is "x86_64".
    const fsys::path file = feed.root() / "feeds/linux/x86_64/latest.json";
    fsys::create_directories(file.parent_path());
    test::put(file, json);
  }

  // Blocks the calling thread until the task ends. An exception thrown in the task reaches the
  // caller, which the startup test uses to leave an endless loop.
  template <class T>
  T run(async::Task<T> task) {
    return async::block_on(io, std::move(task));
  }
};

}  // namespace zqv::update::testing
