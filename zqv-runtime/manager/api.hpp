#pragma once
// `runtime_call`: one method name and its JSON parameters in, one JSON
// answer or a Problem out. A task on the service thread: methods that wait
// on the network or a process await it, and file work and the person's
// answers to confirmations run on the blocking pool.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {

// A question put to the person before a change: its kind ("endpoint",
// "delete", ...) and the values its texts show.
struct Confirmation {
  std::string kind;
  std::map<std::string, std::string> values;
};
enum class ConfirmAnswer { yes, no, unavailable };
// Waits for the person's answer: called on the blocking pool only.
using Confirmer = std::function<ConfirmAnswer(const Confirmation&)>;

// Whether the dispatcher serves this method (compared byte for byte).
bool is_runtime_method(std::string_view method);

// The methods the front end may reach through `runtime_call`. The others
// (the agent's launch, with the shim's key in its environment) serve the
// desktop itself.
std::span<const std::string_view> runtime_ui_methods();
// Nothing for a method on that list, else "badRequest" with the detail
// "runtime method '<method>' is not available to the UI".
Result<void> check_ui_method(std::string_view method);

// `pool` runs the blocking parts; the manager outlives the task.
async::Task<Result<json::Value>> runtime_api_call(Manager& manager, Confirmer confirmer, boost::asio::thread_pool& pool,
                                                  std::string method, json::Value params);

}  // namespace zqv::runtime
