#pragma once
// The desktop's side of mail: the mail service and `mail_call`, the Mail
// page's one command, over it and the accounts' calendars.

#include <filesystem>
#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::mail {
class MailService;
}

namespace zqv::desktop {

struct Desktop;

// `mail_call`, as the page sees it.
std::span<const CommandDeclaration> mail_command_list();

// The mail service on "mail" in the app data folder, its secrets in the
// keyring, the OAuth providers this build and the environment offer; it
// opens "mail.db" for each operation, not now. Registers `mail_call`.
Result<std::shared_ptr<mail::MailService>> setup_mail(Desktop& desktop, const std::filesystem::path& data_dir);

}  // namespace zqv::desktop
