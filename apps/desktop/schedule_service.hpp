#pragma once
// The desktop's side of the scheduler: the schedule folder, `schedule_call`,
// the "schedule://changed" and "schedule://notice" events, desktop
// notifications of notices, and the tray's next-run label.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/commands.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-schedule/records.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::runtime {
class Manager;
}
namespace zqv::hub {
class Relay;
}

namespace zqv::mail {
class MailService;
}

namespace zqv::desktop {

struct Desktop;

// `schedule_call`, as the page sees it.
std::span<const CommandDeclaration> schedule_command_list();

// Starts the scheduler on "schedule" in the app data folder, registers
// `schedule_call` and the scheduler's stop, and shows the next-run label.
// Runs whose task may use mail are let into `mail`.
Result<void> setup_schedule(Desktop& desktop, std::shared_ptr<runtime::Manager> manager,
                            std::shared_ptr<hub::Relay> relay, std::shared_ptr<mail::MailService> mail);

// The title (a catalog key) and body of a notice's desktop notification;
// an empty body stands for the "schedule.native.remindEmpty" text.
struct NoticeNotification {
  std::string title_key;
  std::string body;
  std::string name;  // the title's {name}: the task a reminder is of
};
NoticeNotification notice_notification(const schedule::Notice& notice);

// The tray's "Next: ..." text for the next task, in the language `lang`.
std::optional<std::string> next_run_label(const schedule::LocalZone& zone, const schedule::Doc& doc, std::int64_t now,
                                          std::string_view lang);

}  // namespace zqv::desktop
