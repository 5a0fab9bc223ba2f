#pragma once
// The runtime's questions asked in the desktop's native dialogs, in the
// interface language: the runtime's calls and the pickers' hand the same
// answerer to the manager.

#include <memory>

#include "zqv-runtime/manager/api/api.hpp"

namespace zqv::desktop {

class Confirmer;

runtime::Confirmer dialog_confirmer(std::shared_ptr<Confirmer> confirmer);

}  // namespace zqv::desktop
