#pragma once
// The scheduler's `HubPort` on the app-server link: the hub's scheduler client.

#include <memory>

#include "zqv-hub/link.hpp"
#include "zqv-schedule/service.hpp"

namespace zqv::schedule {

std::shared_ptr<HubPort> link_port(hub::LinkHandle link);

}  // namespace zqv::schedule
