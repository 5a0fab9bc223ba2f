#pragma once
// The desktop's runtime manager: built in the set-up step on the app data
// folder with the Responses shim running beside it; its status views become
// "runtime://event" events and `runtime_call` reaches its dispatcher.

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;

// Starts the shim, builds the manager, registers `runtime_call` and the
// RuntimeManager shutdown stage.
Result<void> setup_runtime_manager(Desktop& desktop);

}  // namespace zqv::desktop
