#pragma once
// What a background task of the runtime manager holds so that the manager,
// and with it every owner the task uses, outlives the task.

#include <functional>
#include <memory>

namespace zqv::runtime {

using KeepAlive = std::function<std::shared_ptr<void>()>;

}  // namespace zqv::runtime
