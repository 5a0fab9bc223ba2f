#pragma once
// The set-up step: once the main window exists, builds the app's long-lived
// services in a fixed order and gives them back together. An error is fatal
// for the process.

#include <memory>

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;
struct Services;

Result<std::unique_ptr<Services>> setup_app(Desktop& desktop);

}  // namespace zqv::desktop
