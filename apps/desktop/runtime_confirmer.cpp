/*
 * Adapts the desktop's confirmer to the runtime's callback: answer 0 means yes, any other no; the
 * callback shares ownership.
 */
#include "apps/desktop/runtime_confirmer.hpp"

#include "apps/desktop/confirm.hpp"

namespace zqv::desktop {

runtime::Confirmer dialog_confirmer(std::shared_ptr<Confirmer> confirmer) {
  return [confirmer](const runtime::Confirmation& question) {
    return confirmer->confirm(question) == 0 ? runtime::ConfirmAnswer::yes : runtime::ConfirmAnswer::no;
  };
}

}  // namespace zqv::desktop
