#pragma once
// The desktop's runtime manager: built in the set-up step on the app data
// folder with the Responses shim running beside it; its status views become
// "runtime://event" events and `runtime_call` reaches its dispatcher.

#include <functional>
#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-runtime/manager/api/api.hpp"

namespace zqv::runtime {
class Manager;
}
namespace zqv::hub {
class KnownThreads;
class ThreadSettings;
}  // namespace zqv::hub

namespace zqv::desktop {

struct Desktop;

// `runtime_call`, as the page sees it.
std::span<const CommandDeclaration> runtime_command_list();

// Starts the shim, builds the manager, registers `runtime_call`, the pickers,
// the media commands and the RuntimeManager shutdown stage. A conversation
// counts as one when `threads` knows it; each change of a conversation's
// permissions is counted in `settings`.
Result<std::shared_ptr<runtime::Manager>> setup_runtime_manager(Desktop& desktop,
                                                                std::shared_ptr<const hub::KnownThreads> threads,
                                                                std::shared_ptr<hub::ThreadSettings> settings);

// Stops the runtime's active download and keeps its partial files and their
// record, so that it resumes later; nothing once the manager is gone.
std::function<void()> runtime_download_pause(const std::shared_ptr<runtime::Manager>& manager);

}  // namespace zqv::desktop
