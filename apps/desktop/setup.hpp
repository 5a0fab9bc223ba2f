#pragma once
// The set-up step: builds the app's long-lived services once the main window
// exists, in a fixed order. An error is fatal for the process.

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;

Result<void> setup_app(Desktop& desktop);

}  // namespace zqv::desktop
