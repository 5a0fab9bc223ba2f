#pragma once
// Managers for tests: the options they share, `runtime_call` over one, and
// `ManagerTest`, a manager on a temporary data folder with a runtime for
// background work, a fake model hub, and the events it sends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/tests/fake_hub.hpp"

namespace zqv::runtime::testing {

inline std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

// The start of a GGUF file: magic, version 3, no tensors, an architecture
// and a context length.
inline std::string gguf_bytes(std::string_view arch, std::uint32_t context) {
  std::string out = "GGUF";
  auto u = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  auto text = [&](std::string_view s) {
    u(s.size(), 8);
    out += s;
  };
  u(3, 4);
  u(0, 8);
  u(2, 8);
  text("general.architecture");
  u(8, 4);
  text(arch);
  const std::string key = std::string(arch) + ".context_length";
  text(key);
  u(4, 4);
  u(context, 4);
  out.append(1000, 'w');  // weights
  return out;
}

// Options for a manager whose folders lie below `root`, keeping secrets in
// memory. Nothing listens at the shim address; tests that need a runtime,
// sinks or hooks add them.
inline ManagerOptions base_manager_options(const std::filesystem::path& root) {
  ManagerOptions options;
  options.folders.root = root / "data";
  options.codex_home = root / "codex";
  options.user_home = root;
  options.credentials = std::make_shared<secrets::MemoryCredentialStore>();
  options.shim_address = "http://127.0.0.1:4000";
  options.shim_key = "shim-key";
  return options;
}

// `runtime_call` against a fixture's manager, with parameters as JSON text,
// waited for from the test's thread. Each confirmation asked is kept in
// `asked_` and answered with `answer_`. The fixture owns the manager, so it
// can end it before the runtime and the sink state the manager uses.
class ManagerCallTest : public ::testing::Test {
 protected:
  virtual Manager& manager() = 0;
  // Where calls run: a runtime of their own unless the manager has one.
  virtual async::Runtime& call_runtime() { return calls_; }

  Result<json::Value> call(std::string_view method, std::string_view params_json = "{}") {
    Result<json::Value> params = json::parse(params_json);
    EXPECT_TRUE(params) << params_json;
    async::Runtime& runtime = call_runtime();
    return async::wait_on(runtime.executor(), runtime_api_call(manager(), confirmer_, runtime.blocking_pool(),
                                                               std::string(method), params ? *params : json::Value()));
  }
  json::Value must(std::string_view method, std::string_view params_json = "{}") {
    Result<json::Value> r = call(method, params_json);
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().full_text());
    return r ? *r : json::Value();
  }
  // "code: detail" of a refusal, or "(ok)".
  std::string problem(std::string_view method, std::string_view params_json = "{}") {
    Result<json::Value> r = call(method, params_json);
    return r ? "(ok)" : Problem::from_error(r.error()).text();
  }

  std::vector<Confirmation> asked_;
  ConfirmAnswer answer_ = ConfirmAnswer::yes;
  Confirmer confirmer_ = [this](const Confirmation& c) {
    asked_.push_back(c);
    return answer_;
  };

 private:
  async::Runtime calls_;
};

class ManagerTest : public ManagerCallTest {
 protected:
  ManagerTest() {
    ManagerOptions options = base_manager_options(root_.path());
    options.runtime = &runtime_;
    options.event_sink = [this](const Event& event) {
      std::lock_guard lock(mutex_);
      if (const auto* download = std::get_if<DownloadStatus>(&event)) downloads_.push_back(*download);
      changed_.notify_all();
    };
    options.local_stop = [this] { ++stops_; };
    options.hub_address = hub_.url();
    manager_ = Manager::create(std::move(options));
  }
  ~ManagerTest() override {
    // A download still running ends now, so the runtime can drain.
    manager_->downloads().cancel(false, std::nullopt);
    manager_.reset();
    runtime_.drain();
  }

  Manager& manager() override { return *manager_; }
  async::Runtime& call_runtime() override { return runtime_; }

  // The last download record once the download ended (state no longer running).
  std::optional<DownloadStatus> finished_download() {
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return !downloads_.empty() && downloads_.back().state != DownloadState::running;
    });
    if (!ended) return std::nullopt;
    return downloads_.back();
  }
  std::vector<DownloadStatus> downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

  // A hub repository "owner/name" with one GGUF file holding `content`.
  std::string hub_model(const std::string& file, const std::string& content, std::string sha256 = "") {
    FakeHub::Repo repo;
    repo.listing = json::Value::array(
        {{{"type", "file"},
          {"path", file},
          {"size", content.size()},
          {"lfs", {{"oid", sha256.empty() ? sha256_hex(content) : sha256}, {"size", content.size()}}}}});
    hub_.add_repo("owner/name", repo);
    hub_.add_file("owner/name/resolve/rev1/" + file, content);
    json::Value id = must("addHubModel", R"({"repo":"owner/name","pattern":")" + file + R"("})");
    return id.is_string() ? id.get<std::string>() : "";
  }

  std::filesystem::path models() const { return root_ / "data" / "models"; }

  test::TempDir root_;
  FakeHub hub_;
  async::Runtime runtime_;
  int stops_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DownloadStatus> downloads_;
  std::shared_ptr<Manager> manager_;
};

}  // namespace zqv::runtime::testing
