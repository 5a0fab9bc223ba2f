#pragma once
// The desktop's side of mail: `mail_call`, the Mail page's one command,
// over the mail service and the accounts' calendars.

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;

// Registers `mail_call`; needs `desktop.mail`.
Result<void> setup_mail_calls(Desktop& desktop);

}  // namespace zqv::desktop
