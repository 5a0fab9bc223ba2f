/*
 * Puts the local server behind one object that the rest of the runtime calls, and keeps the state
 * it shows: phase_, active_ and served_, all guarded by mutex_. Commands go through control(),
 * which builds the Host and the LocalServerControl on first use; the control reports back through
 * Host, which updates the state and calls the hooks. Without an async runtime there is no control,
 * so commands fail or do nothing while the views still answer. Stops and tests are awaited with a
 * time limit.
 */
#include "zqv-runtime/manager/local_server/local_server.hpp"

#include "codex-responses-shim/server/smoke.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-runtime/home/hardware_probe.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/detail/offered_models.hpp"
#include "zqv-runtime/manager/local_server/detail/finish_within.hpp"
#include "zqv-runtime/manager/local_server/detail/local_control.hpp"
#include "zqv-runtime/manager/local_server/detail/model_fit.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

// Longest a stop is waited for: the stop's own 10 s grace, then the kill.
constexpr auto kShutdownWait = std::chrono::seconds(20);
// Longest a test request is waited for.
constexpr auto kTestWait = shim::smoke_time_limit + std::chrono::seconds(10);

Error runtime_not_running() { return Problem("internal").with_detail("the runtime isn't running").into_error(); }

Error no_answer_in_time() { return Problem("smokeFailed").with_detail("no answer in time").into_error(); }

// Not configured without a model source; a configured source is never
// shown as not configured.
ServerState normalised_phase(const ServerState& phase, const Settings& settings) {
  if (std::holds_alternative<NoSource>(settings.source)) return NotConfigured{};
  // For example, after a switch from no source to a local model, the phase reads stopped until a
  // start reports its own.
  if (std::holds_alternative<NotConfigured>(phase)) return Stopped{};
  return phase;
}

// Gives a void task a value, so that an empty result from finish_within can only mean that time
// ran out.
async::Task<bool> ended(async::Task<void> work) {
  co_await std::move(work);
  co_return true;
}

}  // namespace

// Passes the control's needs on to the settings, components, shim and hooks of its LocalServer. It
// holds a plain reference, so background tasks hold keep_alive() to keep the owner around.
class LocalServer::Host : public LocalServerHost {
 public:
  Host(LocalServer& local, http::Client client) : local_(local), client_(std::move(client)) {}

  async::Executor executor() override { return local_.runtime_->executor(); }
  http::Client& http() override { return client_; }
  Result<ModelView> find_model(std::string_view id) override { return local_.settings_.find_model(id); }
  Settings settings() override { return local_.settings_.settings(); }
  const RuntimeFolders& folders() override { return local_.places_.folders; }
  void set_server_state(ServerState state, std::optional<ModelFit> served) override {
    local_.set_state(std::move(state), std::move(served));
  }
  async::Task<Result<Hardware>> probe_hardware() override { return local_.components_.probe_hardware(true); }
  std::uint64_t available_ram_mib() override { return home::system_memory_mib().second; }
  std::optional<std::uint64_t> usable_cores() override { return home::usable_core_count(); }
  std::string runtime_version() override { return local_.components_.runtime_version().value_or(""); }
  void set_local_upstream(shim::ShimRoute route) override {
    // Without a shim a route has nowhere to go and is dropped; requests_in_flight then gives 0, so
    // a benchmark or refit is never refused as busy.
    if (local_.places_.shim) local_.places_.shim->set_local_upstream(std::move(route));
  }
  std::uint64_t requests_in_flight() override { return local_.places_.shim ? local_.places_.shim->in_flight() : 0; }
  std::optional<std::string> endpoint_key(std::string_view origin) override {
    return local_.settings_.legacy_endpoint_key(origin);
  }
  Result<std::vector<Problem>> set_served_model(const ServedModelInfo& served) override {
    // Stored before the hook runs, so a hook that asks served_model() gets the new model. No lock
    // is held during the hook.
    local_.set_served_model(served);
    if (!local_.hooks_.served_model_changed) return std::vector<Problem>{};
    return local_.hooks_.served_model_changed();
  }
  void spawn_gpu_memory_probe() override {
    // The probe can outlast the server it was started for. The weak pointer doesn't keep the
    // control alive, and the generation noted here, say 7, stops matching once a restart makes it
    // 8.
    std::weak_ptr<LocalServerControl> control = local_.control_;
    const std::uint64_t generation = local_.control_->generation();
    local_.components_.spawn_gpu_memory_probe(
        [control, generation] {
          auto alive = control.lock();
          return alive && alive->generation() == generation;
        },
        [&local = local_](Problem warning) { local.add_warning(std::move(warning)); });
  }
  std::shared_ptr<void> keep_alive() override { return local_.keep_(); }

 private:
  LocalServer& local_;
  http::Client client_;
};

LocalServer::LocalServer(LocalServerPlaces places, async::Runtime* runtime, ModelSettings& settings,
                         Components& components, KeepAlive keep, LocalServerHooks hooks)
    : places_(std::move(places)),
      runtime_(runtime),
      settings_(settings),
      components_(components),
      keep_(std::move(keep)),
      hooks_(std::move(hooks)) {}

LocalServer::~LocalServer() = default;

// Returns null without a runtime or when the HTTP client couldn't be made. That failure is final:
// the callback returns normally, so call_once counts as done and later calls give null without
// another try.
LocalServerControl* LocalServer::control() {
  if (!runtime_) return nullptr;
  std::call_once(control_once_, [this] {
    Result<http::Client> client = http::Client::create();
    if (!client) {
      log::write("[runtime] ", "couldn't make the local server's HTTP client: {}", client.error().full_text());
      return;
    }
    // The host comes first because the control keeps a reference to it.
    host_ = std::make_shared<Host>(*this, std::move(client).value());
    control_ = std::make_shared<LocalServerControl>(*host_);
  });
  return control_.get();
}

// Phase and model change under one lock, so view() can't pair a new phase with an old model. The
// hook is called after unlocking, since a hook that reads view() takes the same mutex.
void LocalServer::set_state(ServerState state, std::optional<ModelFit> served) {
  {
    std::lock_guard lock(mutex_);
    phase_ = std::move(state);
    active_ = std::move(served);
  }
  if (hooks_.changed) hooks_.changed();
}

void LocalServer::set_served_model(const ServedModelInfo& served) {
  std::lock_guard lock(mutex_);
  served_ = served;
}

void LocalServer::add_warning(Problem warning) {
  {
    std::lock_guard lock(mutex_);
    // A warning that arrives after the model was cleared is dropped, and no change is announced.
    if (!active_) return;
    active_->warnings.push_back(std::move(warning));
  }
  if (hooks_.changed) hooks_.changed();
}

// Adjusts the phase alone and calls no hook; the active model stays until the control sets a new
// state.
void LocalServer::follow_settings(const Settings& settings) {
  std::lock_guard lock(mutex_);
  phase_ = normalised_phase(phase_, settings);
}

ServerView LocalServer::view() const {
  std::lock_guard lock(mutex_);
  return {phase_, active_};
}

std::optional<ModelFit> LocalServer::active_model() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// set_state doesn't clear this value, so the last served model can still be given while
// active_model() is none.
std::optional<ServedModelInfo> LocalServer::served_model() const {
  std::lock_guard lock(mutex_);
  return served_;
}

// Stops a server left by an earlier run before any new one is started, as a new server's pid could
// otherwise be taken for the leftover. This part works without a runtime; the facts for the
// components need the control.
void LocalServer::prepare() {
  stop_leftover_server(places_.folders);
  if (!control()) return;
  // The callbacks hold the control weakly, so registering them doesn't extend its life; once it is
  // gone they answer with nothing.
  std::weak_ptr<LocalServerControl> weak = control_;
  LocalServerFacts facts;
  facts.running_backend = [weak]() -> std::optional<std::string> {
    auto control = weak.lock();
    if (!control) return std::nullopt;
    auto running = control->records().running();
    return running ? running->backend : std::nullopt;
  };
  facts.diagnostics = [this, weak]() -> async::Task<ServerFacts> {
    ServerFacts server;
    auto control = weak.lock();
    if (!control) co_return server;
    server.argv = control->records().last_args();
    server.log_lines = control->records().output_lines();
    if (places_.shim) server.shim_stats = places_.shim->stats_json();
    if (auto running = control->records().running()) {
      // The key is needed to ask the server for its properties, and is listed among the secrets
      // because it is one.
      server.secrets.push_back(running->key);
      auto props =
          server::read_props_at(host_->http(), "http://127.0.0.1:" + std::to_string(running->port), running->key);
      // A server that doesn't answer leaves the properties unset; the arguments, log lines and
      // shim figures are returned all the same.
      if (auto read = co_await std::move(props)) server.props = std::move(read).value();
    }
    co_return server;
  };
  components_.set_local_server_facts(std::move(facts));
}

// Returns at once; the restart runs as a task, and its progress shows in the state.
void LocalServer::apply_source() {
  if (LocalServerControl* control = this->control()) control->request_restart();
}

async::Task<void> LocalServer::stop() {
  LocalServerControl* control = this->control();
  if (!control) co_return;
  // The work holds keep_() while it runs, because the wait here may end before the stop does.
  auto stopped = finish_within(runtime_->executor(), ended(control->shutdown()), kShutdownWait, keep_(),
                               {"[runtime] ", "local server stop"});
  // Running out of time is logged and not returned, so a caller can't tell it from a finished
  // stop.
  if (!co_await std::move(stopped)) {
    log::write("[runtime] ", "the local server didn't stop within {} s", kShutdownWait.count());
  }
}

// The blocking form of stop() for callers that aren't coroutines: the calling thread waits until
// the stop ends or its 20 s limit passes.
void LocalServer::shutdown() {
  if (!control()) return;
  async::wait_on(runtime_->executor(), stop());
}

// Success means that the old placement was forgotten and a restart was asked for, not that the
// model is being served again.
Result<void> LocalServer::refit() {
  LocalServerControl* control = this->control();
  if (!control) return fail(runtime_not_running());
  return control->forget_model_placement();
}

Result<void> LocalServer::start_benchmark() {
  LocalServerControl* control = this->control();
  if (!control) return fail(runtime_not_running());
  return control->start_benchmark();
}

// Reads control_ directly, as creating the control isn't possible from a const method; before it
// exists no benchmark can have run.
std::optional<Problem> LocalServer::bench_problem() const {
  return control_ ? control_->bench_problem() : std::nullopt;
}

// Sends a test request through the shim to the local model.
async::Task<Result<SmokeResult>> LocalServer::smoke() {
  if (!control()) co_return fail(runtime_not_running());
  // The check is of the model on this computer: with none set up (a model
  // the person added may well be), there is nothing here to check.
  if (std::holds_alternative<NoSource>(settings_.settings().source)) {
    SmokeResult nothing_here;
    // Returned as a result that carries a problem, not as a failed call.
    nothing_here.problem = Problem("localModelNotSetUp");
    co_return nothing_here;
  }
  auto test = shim::smoke_local(host_->http(), places_.shim_address, places_.shim_key);
  auto keep = keep_();
  async::TaskLabel label{"[runtime] ", "smoke test"};
  // kTestWait lies 10 s above smoke_time_limit, which leaves the test room to end by its own limit
  // first and report its own problem.
  auto finished = finish_within(runtime_->executor(), std::move(test), kTestWait, std::move(keep), std::move(label));
  auto done = co_await std::move(finished);
  // An empty outer value means that time ran out; otherwise the inner Result holds what the test
  // itself found, an error included.
  if (!done) co_return fail(no_answer_in_time());
  co_return std::move(*done);
}

// Tests one model by id with the shared shim test, which reaches the settings, routes and HTTP
// client through TestHost. Unlike smoke(), it doesn't ask for a configured local source, since the
// model may be a remote one.
async::Task<Result<SmokeResult>> LocalServer::test_model(std::string id) {
  if (!control()) co_return fail(runtime_not_running());
  // What the model test needs of the runtime, for the length of one test.
  class TestHost : public shim::ModelTestHost {
   public:
    explicit TestHost(LocalServer& local) : local_(local) {}
    Result<RemoteModel> find_remote_model(std::string_view id) override { return local_.settings_.remote_model(id); }
    async::Task<Result<std::vector<std::string>>> list_image_models(RemoteModel model) override {
      // A model that names no provider is listed with a null service, by its own base address and
      // key.
      const ModelService* service = model.provider ? provider_by_id(*model.provider) : nullptr;
      auto listing = offered_models(service, model.base_url, local_.settings_.endpoint_key(model), Purpose::image);
      ZQV_CO_TRY(auto offered, co_await std::move(listing));
      std::vector<std::string> ids;
      for (const OfferedModel& one : offered) ids.push_back(one.id);
      co_return ids;
    }
    std::vector<shim::ShimRoute> shim_routes() override {
      return local_.places_.shim ? local_.places_.shim->routes() : std::vector<shim::ShimRoute>{};
    }
    void push_shim_routes() override {
      if (local_.hooks_.push_routes) local_.hooks_.push_routes();
    }
    async::Task<Result<SmokeResult>> smoke_test(std::string model) override {
      return shim::smoke_test(local_.host_->http(), local_.places_.shim_address, local_.places_.shim_key,
                              std::move(model));
    }

   private:
    LocalServer& local_;
  };
  // TestHost is created inside the coroutine, so it lives in the frame for as long as the test
  // runs, even after the wait below has given up. The lambda captures nothing and gets the server
  // and id as parameters for the same reason.
  auto test = [](LocalServer& local, std::string id) -> async::Task<Result<SmokeResult>> {
    TestHost host(local);
    co_return co_await shim::test_model(host, std::move(id));
  };
  auto work = test(*this, std::move(id));
  auto keep = keep_();
  async::TaskLabel label{"[runtime] ", "model test"};
  auto finished = finish_within(runtime_->executor(), std::move(work), kTestWait, std::move(keep), std::move(label));
  auto done = co_await std::move(finished);
  if (!done) co_return fail(no_answer_in_time());
  co_return std::move(*done);
}

// Takes its arguments by value, because the measurement may suspend and they have to stay valid
// until it is done.
async::Task<std::optional<SlotsInfo>> LocalServer::model_fit(FitSubject subject, Hardware hardware,
                                                             RuntimeSettings runtime) {
  // Without a runtime to run the server on, nothing measured is kept.
  LaunchRecords unkept;
  // With a control, its launch records are used, so a start and this view share their measurements
  // and a model of the same shape isn't measured twice.
  LocalServerControl* control = this->control();
  co_return co_await runtime::model_fit(places_.folders, control ? control->records() : unkept, subject, hardware,
                                        runtime);
}

}  // namespace zqv::runtime
