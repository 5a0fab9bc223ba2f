#pragma once
// `runtime_call`: one method name and its JSON parameters in, one JSON
// answer or a Problem out. A task on the service thread: methods that wait
// on the network or a process await it, and file work and the person's
// answers to confirmations run on the blocking pool.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-runtime/manager/confirmation.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {

// Asks the person; "declined" or "confirmUnavailable" unless they said
// yes. Waits for the answer: on the blocking pool only.
Result<void> ask_person(const Confirmer& confirmer, Confirmation question);

// Asks ConfirmModelsDir (read-only for a folder downloads can't go to) and
// then points the models folder there; a folder that can't be one is
// refused first ("modelsDirUnusable", downloads/models_folder.hpp). None goes
// back to the default folder without a question. The page's "setModelsDir"
// and the desktop's folder picker both come here. On the blocking pool only.
Result<void> change_models_dir(Downloads& downloads, const Confirmer& confirmer,
                               const std::optional<std::filesystem::path>& folder);

// One call of a runtime method: its parameters, the person and the pool.
class MethodCall : public dispatch::Call {
 public:
  MethodCall(const json::Value& params, std::span<const dispatch::Param> declared, const Confirmer& confirmer,
             boost::asio::thread_pool& pool)
      : dispatch::Call(params, declared, &pool), confirmer_(confirmer) {}

  // `ask_person` with the call's confirmer.
  Result<void> confirm(Confirmation question) const { return ask_person(confirmer_, std::move(question)); }
  const Confirmer& confirmer() const { return confirmer_; }

 private:
  const Confirmer& confirmer_;
};

using MethodTable = dispatch::Table<Manager, MethodCall>;

// Every runtime method. The page reaches all but the agent's launch, which
// carries the shim's key in its environment and serves the desktop itself.
const MethodTable& runtime_methods();

// The desktop's own call, of any method; an unknown one is refused with
// "badRequest" and the detail "unknown runtime method '<method>'". `pool`
// runs the blocking parts; the manager outlives the task.
async::Task<Result<json::Value>> runtime_api_call(Manager& manager, Confirmer confirmer, boost::asio::thread_pool& pool,
                                                  std::string method, json::Value params);

// The page's call: a method the page can't reach, or none of that name
// (compared byte for byte), is refused with "badRequest" and the detail
// "runtime method '<method>' is not available to the UI".
async::Task<Result<json::Value>> runtime_page_call(Manager& manager, Confirmer confirmer,
                                                   boost::asio::thread_pool& pool, std::string method,
                                                   json::Value params);

}  // namespace zqv::runtime
