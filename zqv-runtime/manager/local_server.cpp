// The local model server as the manager runs it: the manager's side of the
// control (state, shim upstream, hardware, agent configuration), the
// start-up and stop, refit, benchmark and the test requests.
#include "codex-responses-shim/server/smoke.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-runtime/home/hardware_probe.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"
#include "zqv-runtime/manager/endpoints.hpp"
#include "zqv-runtime/manager/local_control.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-runtime/manager/usage_watchers.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

// Longest a caller on a plain thread waits for the server to stop: the
// stop's own 10 s grace, then the kill.
constexpr auto kShutdownWait = std::chrono::seconds(20);

// Also the answer when the HTTP client couldn't be made, since local_server() returns null in both
// cases.
Error no_runtime() { return Problem("internal").with_detail("the runtime isn't running").into_error(); }

}  // namespace

// The manager as LocalServerControl sees it: calls are passed on to the manager, its options or
// its shim. It refers to the manager without owning it, and tasks that need the manager to stay
// take keep_alive(). Its HTTP client also serves the diagnostics and the test requests below.
class Manager::LocalHost : public LocalServerHost {
 public:
  LocalHost(Manager& manager, http::Client client) : manager_(manager), client_(std::move(client)) {}

  // Needs a runtime, which local_server() checks before it makes this host.
  async::Executor executor() override { return manager_.options_.runtime->executor(); }
  http::Client& http() override { return client_; }
  Result<ModelView> find_model(std::string_view id) override { return manager_.find_model(id); }
  Settings settings() override { return manager_.settings(); }
  const RuntimeFolders& folders() override { return manager_.folders(); }
  void set_server_state(ServerState state, std::optional<ModelFit> served) override {
    manager_.set_local_state(std::move(state), std::move(served));
  }
  async::Task<Result<Hardware>> probe_hardware() override { return manager_.probe_hardware(true); }
  std::uint64_t available_ram_mib() override { return home::system_memory_mib().second; }
  std::string runtime_version() override { return manager_.runtime_version().value_or(""); }
  void set_local_upstream(shim::ShimRoute route) override {
    if (manager_.options_.shim) manager_.options_.shim->set_local_upstream(std::move(route));
  }
  std::uint64_t requests_in_flight() override {
    return manager_.options_.shim ? manager_.options_.shim->in_flight() : 0;
  }
  // Gives the stored key only to the origin it was bound to, so an endpoint with another origin
  // gets none. A failed read, a missing entry and an unreadable one all count as no key.
  std::optional<std::string> endpoint_key(std::string_view origin) override {
    auto stored = manager_.options_.credentials->get(kLegacyEndpointKeyEntry);
    if (!stored || !*stored) return std::nullopt;
    auto bound = read_bound_key(**stored);
    if (!bound || bound->origin != origin) return std::nullopt;
    return bound->key;
  }
  Result<std::vector<Problem>> set_served_model(const ServedModelInfo& served) override {
    {
      // The lock covers only the assignment and is released before the configuration is written,
      // so the write doesn't hold up others who need the mutex.
      std::lock_guard lock(manager_.mutex_);
      manager_.served_model_ =
          ServedModelConfig{served.label, served.context_window, served.max_context, served.vision};
    }
    return manager_.write_codex_config();
  }
  void spawn_gpu_memory_probe() override {
    std::weak_ptr<LocalServerControl> control = manager_.local_;
    // The probe may finish after this server was replaced. The generation is taken now and
    // compared later, so a result for an older server is dropped; the weak pointer covers a
    // control that is gone.
    const std::uint64_t generation = manager_.local_->generation();
    manager_.spawn_gpu_memory_probe(
        [control, generation] {
          auto alive = control.lock();
          return alive && alive->generation() == generation;
        },
        [&manager = manager_](Problem warning) {
          {
            std::lock_guard lock(manager.mutex_);
            // Without a served model there is nothing to attach the warning to, so it is dropped
            // and nothing is published.
            if (!manager.active_) return;
            manager.active_->warnings.push_back(std::move(warning));
          }
          manager.publish();
        });
  }
  std::shared_ptr<void> keep_alive() override { return manager_.shared_from_this(); }

 private:
  Manager& manager_;
  http::Client client_;
};

// Makes the host and the control on first use. Returns null without a runtime or if the HTTP
// client couldn't be made. The latter is final: the callback returns normally, so call_once counts
// it as done and later calls don't try again.
LocalServerControl* Manager::local_server() {
  if (!options_.runtime) return nullptr;
  std::call_once(local_once_, [this] {
    Result<http::Client> client = http::Client::create();
    if (!client) {
      log::write("[runtime] ", "couldn't make the local server's HTTP client: {}", client.error().full_text());
      return;
    }
    // The host must come first, as the control keeps a reference to it.
    local_host_ = std::make_shared<LocalHost>(*this, std::move(client).value());
    local_ = std::make_shared<LocalServerControl>(*local_host_);
  });
  return local_.get();
}

void Manager::set_local_state(ServerState state, std::optional<ModelFit> served) {
  {
    // State and model change under one lock, so a reader that holds it sees a matching pair.
    // publish() follows once the lock is released.
    std::lock_guard lock(mutex_);
    phase_ = std::move(state);
    active_ = std::move(served);
  }
  publish();
}

std::optional<ModelFit> Manager::active_model() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void Manager::launch_local_server() {
  // Runs before the first start is requested at the end of this function, so a server left by an
  // earlier run is dealt with before a new one comes up.
  stop_leftover_server(folders());
  if (options_.shim && options_.runtime) {
    // The watchers hold the manager weakly; the hooks run only while it lives.
    const std::weak_ptr<const void> owner = weak_from_this();
    UsageHooks hooks{[this](const shim::UsageEvent& event) { record_reply_usage(event); },
                     [this] {
                       save_usage_file();  // sends the usage event itself
                       return false;
                     },
                     {}};
    async::spawn(options_.runtime->executor(), usage_forwarder_task(options_.shim->subscribe_usage(), owner, hooks),
                 {"[runtime] ", "usage forwarder"});
    async::spawn(options_.runtime->executor(), usage_autosave_task(owner, options_.runtime->blocking_pool(), hooks),
                 {"[runtime] ", "usage autosave"});
  }
  if (local_server()) {
    // The facts outlive this call, so they hold the control weakly and don't extend its life. Once
    // it is gone they report no backend and empty diagnostics.
    std::weak_ptr<LocalServerControl> weak = local_;
    LocalServerFacts facts;
    facts.running_backend = [weak]() -> std::optional<std::string> {
      auto control = weak.lock();
      if (!control) return std::nullopt;
      auto running = control->records().running();
      return running ? running->backend : std::nullopt;
    };
    // The captures live in the function object and not in the coroutine's frame, so the object
    // must outlive the task it returns.
    facts.diagnostics = [this, weak]() -> async::Task<ServerFacts> {
      ServerFacts server;
      auto control = weak.lock();
      if (!control) co_return server;
      server.argv = control->records().last_args();
      server.log_lines = control->records().output_lines();
      if (options_.shim) server.shim_stats = options_.shim->stats_json();
      if (auto running = control->records().running()) {
        // Added before the wait, so the key is listed even if reading the props fails.
        server.secrets.push_back(running->key);
        auto props = server::read_props_at(local_host_->http(), "http://127.0.0.1:" + std::to_string(running->port),
                                           running->key);
        // A failed read only leaves `props` unset; the other facts are still returned.
        if (auto read = co_await std::move(props)) server.props = std::move(read).value();
      }
      co_return server;
    };
    set_local_server_facts(std::move(facts));
  }
  // The manager owns options_, so a shared pointer in here would form a cycle and keep the manager
  // alive for good.
  options_.local_restart = [weak = weak_from_this()] {
    if (auto manager = weak.lock()) manager->apply_source_task();
  };
  apply_source_task();
}

void Manager::apply_source_task() {
  // Only asks for the restart and doesn't wait for it; the outcome shows up later as the server
  // state.
  if (LocalServerControl* control = local_server()) control->request_restart();
}

void Manager::shutdown() {
  LocalServerControl* control = local_server();
  if (!control) return;
  // A control exists only if there is a runtime, so options_.runtime needs no check here. Running
  // out of time is logged, and the caller goes on.
  if (!wait_within(*options_.runtime, control->shutdown(), kShutdownWait)) {
    log::write("[runtime] ", "the local server didn't stop within {} s", kShutdownWait.count());
  }
}

Result<void> Manager::refit() {
  LocalServerControl* control = local_server();
  if (!control) return fail(no_runtime());
  return control->forget_model_placement();
}

Result<void> Manager::start_benchmark() {
  LocalServerControl* control = local_server();
  if (!control) return fail(no_runtime());
  // Success means that the benchmark was started, not that it finished, since it runs in the
  // background.
  return control->start_benchmark();
}

std::optional<Problem> Manager::bench_problem() const {
  // Reads local_ directly, as this const method can't create the control. If none was made, there
  // is no problem to report.
  return local_ ? local_->bench_problem() : std::nullopt;
}

Result<SmokeResult> Manager::smoke_local() {
  if (!local_server()) return fail(no_runtime());
  auto smoke = shim::smoke_local(local_host_->http(), options_.shim_address, options_.shim_key);
  // The wait is ten seconds longer than smoke_time_limit, which leaves a test that uses up its
  // time room to report its own result.
  auto done = wait_within(*options_.runtime, std::move(smoke), shim::smoke_time_limit + std::chrono::seconds(10));
  if (!done) return fail(Problem("smokeFailed").with_detail("no answer in time").into_error());
  return std::move(*done);
}

Result<SmokeResult> Manager::test_model(std::string_view id) {
  // Needed for remote models too, because the call also makes local_host_, whose HTTP client sends
  // the test request.
  if (!local_server()) return fail(no_runtime());
  // What the model test needs of the manager, for the length of one test.
  class TestHost : public shim::ModelTestHost {
   public:
    explicit TestHost(Manager& manager) : manager_(manager) {}
    Result<RemoteModel> find_remote_model(std::string_view id) override { return manager_.remote_model(id); }
    async::Task<Result<std::vector<std::string>>> list_image_models(RemoteModel model) override {
      // Null for a model without a provider or with one that isn't in the table; the model's own
      // base_url is passed along in either case.
      const ModelService* service = model.provider ? provider_by_id(*model.provider) : nullptr;
      auto offered = co_await manager_.offered_models(service, model.base_url, manager_.endpoint_key(model), Purpose::image);
      if (!offered) co_return fail(std::move(offered).error());
      std::vector<std::string> ids;
      for (const OfferedModel& one : *offered) ids.push_back(one.id);
      co_return ids;
    }
    std::vector<shim::ShimRoute> shim_routes() override {
      return manager_.options_.shim ? manager_.options_.shim->routes() : std::vector<shim::ShimRoute>{};
    }
    void push_shim_routes() override { manager_.push_shim_routes(); }
    async::Task<Result<SmokeResult>> smoke_test(std::string model) override {
      return shim::smoke_test(manager_.local_host_->http(), manager_.options_.shim_address, manager_.options_.shim_key,
                              std::move(model));
    }

   private:
    Manager& manager_;
  };
  // Manager and id are parameters and not captures, because parameters are kept in the coroutine's
  // frame while captures would stay in the lambda. The host is a local of the same frame, so it
  // lasts as long as the test that uses it.
  auto test = [](Manager& manager, std::string id) -> async::Task<Result<SmokeResult>> {
    TestHost host(manager);
    co_return co_await shim::test_model(host, std::move(id));
  };
  // The id is copied into a string of its own, as the view's text belongs to the caller and the
  // task shouldn't depend on it.
  auto done = wait_within(*options_.runtime, test(*this, std::string(id)), shim::smoke_time_limit + std::chrono::seconds(10));
  if (!done) return fail(Problem("smokeFailed").with_detail("no answer in time").into_error());
  return std::move(*done);
}

}  // namespace zqv::runtime
