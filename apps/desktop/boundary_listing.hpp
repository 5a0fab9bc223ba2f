#pragma once
// The boundary listing of this app: the desktop's commands, the methods of
// `runtime_call`, `mail_call`, `schedule_call` and `gateway_call`, the
// events the windows get, and the limits the page shares with the app. The
// build writes it to "boundary-listing.json" (listing/main.cpp); the check
// against the page and the sweep through the real window read it.

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::desktop {

Result<json::Value> boundary_listing();

}  // namespace zqv::desktop
