#pragma once
// The dispatcher's method table, filled by one file per group of methods,
// and the small helpers every group shares.
//
// A method takes the call and only the owners it works on, e.g.
//   Result<json::Value> rename_model(const MethodCall& call, ModelSettings& settings);
// and is entered as `blocking(rename_model)`: it runs on the blocking pool,
// where it may read and write files and ask the person. A method that waits
// on the network or a process is a task instead, entered as
// `awaiting(...)`: it runs on the service thread and hands its blocking
// parts to `call.blocking`.

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-runtime/manager/api.hpp"
#include "zqv-runtime/manager/detail/params.hpp"

namespace zqv::runtime {

// One call: its parameters, and the person and the pool it may use.
class MethodCall {
 public:
  MethodCall(const json::Value& params, const Confirmer& confirmer, boost::asio::thread_pool& pool)
      : params(params), confirmer_(confirmer), pool_(pool) {}

  const Params params;

  // Asks the person; "declined" or "confirmUnavailable" unless they said
  // yes. Waits for the answer: on the blocking pool only.
  Result<void> confirm(Confirmation question) const;
  // Runs `work` on the blocking pool (see `async::run_blocking`).
  template <class F>
  auto blocking(F work) const {
    return async::run_blocking(pool_, std::move(work));
  }
  boost::asio::thread_pool& pool() const { return pool_; }

 private:
  const Confirmer& confirmer_;
  boost::asio::thread_pool& pool_;
};

using MethodTask = async::Task<Result<json::Value>>;
using Handler = std::function<MethodTask(Manager&, const MethodCall&)>;
using HandlerTable = std::map<std::string_view, Handler>;

// The owner a method works on, by its type; the runtime's folders for
// methods that need nothing else.
template <class Owner>
Owner& owner_of(Manager& m) {
  if constexpr (std::is_same_v<Owner, Manager>) return m;
  else if constexpr (std::is_same_v<Owner, const RuntimeFolders>) return m.folders();
  else if constexpr (std::is_same_v<Owner, ModelSettings>) return m.model_settings();
  else if constexpr (std::is_same_v<Owner, Downloads>) return m.downloads();
  else if constexpr (std::is_same_v<Owner, Components>) return m.components();
  else if constexpr (std::is_same_v<Owner, LocalServer>) return m.local_server();
  else if constexpr (std::is_same_v<Owner, Usage>) return m.usage();
  else if constexpr (std::is_same_v<Owner, Addons>) return m.addons();
  else static_assert(std::is_same_v<Owner, Manager>, "not an owner of the runtime manager");
}

// A method that runs on the blocking pool.
template <class... Owners>
Handler blocking(Result<json::Value> (*method)(const MethodCall&, Owners&...)) {
  return [method](Manager& m, const MethodCall& call) -> MethodTask {
    auto run = [method, &m, &call] { return method(call, owner_of<Owners>(m)...); };
    co_return co_await call.blocking(std::move(run));
  };
}

// A method that is a task of its own.
template <class... Owners>
Handler awaiting(MethodTask (*method)(const MethodCall&, Owners&...)) {
  return [method](Manager& m, const MethodCall& call) { return method(call, owner_of<Owners>(m)...); };
}

// Models, outside services, settings, workspaces, chats and the agent's launch.
void add_model_methods(HandlerTable& table);
// The local model list, downloads, the models folder, instructions and usage.
void add_catalog_methods(HandlerTable& table);
// The local model server: start, stop, refit, benchmark, smoke and model tests.
void add_local_server_methods(HandlerTable& table);
// Runtime components, hardware and diagnostics.
void add_component_methods(HandlerTable& table);
// Pictures: conversation pictures and the media library.
void add_media_methods(HandlerTable& table);
// Files the person hands over: chat attachments.
void add_file_methods(HandlerTable& table);
// Add-ons: the catalog refresh, installing, switching and removing.
void add_addon_methods(HandlerTable& table);
// The agent's tool servers and the person's own skills.
void add_tool_methods(HandlerTable& table);

// Switches a tool server; switching on a server the person added asks first.
Result<json::Value> enable_server_with_confirmation(const MethodCall& call, const std::filesystem::path& codex_home,
                                                    const std::string& name, bool enabled);

// JSON null once `done` succeeded.
Result<json::Value> null_after(Result<void> done);

template <class T>
Result<json::Value> value_of(const T& record) {
  return json::to_value(record);
}

}  // namespace zqv::runtime
