/*
 * Connects the scheduler to the desktop. setup_schedule starts it on the "schedule" folder and
 * gives it a DesktopHost, through which it reads the runtime's current settings and reports
 * changes and notices. Calls from the page come in through schedule_call, which works on the same
 * folder in the blocking pool and tells both the scheduler and the page when an answer asks for
 * it. The tray label is worked out afresh from the folder's document, so the folder is the state
 * these paths share.
 */
#include "apps/desktop/schedule_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "apps/desktop/commands.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/problems.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-mail/service.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-schedule/dispatch.hpp"
#include "zqv-schedule/link_port.hpp"
#include "zqv-schedule/planning.hpp"
#include "zqv-schedule/service.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"
#include "zqv-shell/window.hpp"

namespace zqv::desktop {
namespace {

namespace stdfs = std::filesystem;

// As many characters as a notification's body shows.
constexpr std::size_t kNoticeChars = 200;

// Chinese, Japanese and Korean get the 24-hour clock, other languages the 12-hour one. Minute 785
// of the day reads 13:05 or 1:05 PM; minute 5 reads 0:05 or 12:05 AM, since hour 0 is shown as 12.
std::string clock_text(std::int64_t ms_of_day, std::string_view lang) {
  const std::int64_t minutes = ms_of_day / schedule::kMinuteMs;
  const std::int64_t hour = minutes / 60;
  if (lang == "zh-Hans" || lang == "zh-Hant" || lang == "ja" || lang == "ko")
    return fmt::format("{}:{:02}", hour, minutes % 60);
  return fmt::format("{}:{:02} {}", hour % 12 == 0 ? 12 : hour % 12, minutes % 60, hour < 12 ? "AM" : "PM");
}

// Loads the document again at each call instead of keeping a copy. With no task due the label is
// null, but the unread count is still handed to the tray.
void show_next_run(Desktop& d, const stdfs::path& folder) {
  const schedule::Doc doc = schedule::load_followups({folder});
  const auto unread = std::count_if(doc.notices.begin(), doc.notices.end(), [](const auto& n) { return !n.read; });
  d.tray->set_next_run(next_run_label(schedule::LocalZone::system(), doc, schedule::now_ms(), d.ui_lang->get()),
                       std::uint64_t(unread));
}

// The agent's name for an added model.
std::optional<std::string> agent_model(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return "zqv-m-" + *id;
}

std::vector<std::string> folder_texts(const std::vector<stdfs::path>& folders) {
  std::vector<std::string> out;
  for (const stdfs::path& folder : folders) out.push_back(text::path_text(folder));
  return out;
}

// Holds the desktop by reference, so the desktop must outlive this host; the manager, relay and
// mail service are kept alive by shared ownership.
class DesktopHost final : public schedule::ScheduleHost {
 public:
  DesktopHost(Desktop& d, std::shared_ptr<runtime::Manager> manager, std::shared_ptr<hub::Relay> relay,
              std::shared_ptr<mail::MailService> mail, stdfs::path folder)
      : d_(d),
        manager_(std::move(manager)),
        relay_(std::move(relay)),
        mail_(std::move(mail)),
        folder_(std::move(folder)) {}

  schedule::CheckSpec thread_context(std::string_view thread_id) override {
    runtime::ChatRunContext c = manager_->chat_run_context(thread_id);
    const bool unasked = c.command_approval == runtime::CommandApproval::never;
    // The fields are filled by position, so their order must follow CheckSpec. The sixth is true
    // only when commands run without asking and files may be changed: approval "never" with
    // read-only files gives false.
    return {folder_texts(c.folders),
            std::move(c.mcp_servers),
            agent_model(c.model),
            c.online,
            c.change_files,
            unasked && c.change_files,
            c.tools,
            c.ask_tools};
  }

  schedule::RunContext run_context() override {
    // Asked of the manager at each call, with nothing kept here, so a run gets the settings as
    // they are at that moment.
    const runtime::TaskRunContext c = manager_->task_run_context();
    return {folder_texts(c.folders), c.mcp_servers, agent_model(c.model),
            c.command_approval == runtime::CommandApproval::never, c.tool_approval == runtime::ToolApproval::ask};
  }

  // From now on the run's conversation may use the mail tools and save
  // reply drafts, without the question a chat gets.
  void admit_mail(std::string_view thread_id) override {
    // A failure is only logged; the scheduler gets no answer from this call and isn't told.
    if (auto admitted = mail_->allow_scheduled_chat(thread_id); !admitted)
      log::line("[mail] ", "could not let a scheduled task into the mail: " + admitted.error().full_text());
  }

  bool window_attached() override { return relay_->attached(); }

  void changed() override {
    (void)send_event(d_.app, kScheduleChangedEvent);
    // The tray reads the folder, so a change shows there only if it was saved before this call.
    show_next_run(d_, folder_);
  }

  void notice(const schedule::Notice& notice) override {
    (void)send_event(d_.app, kScheduleNoticeEvent, notice);
    // Window questions are for the main thread.
    d_.app.post([&d = d_, notice] {
      // The page has had the event already, so a person looking at the main window needs no
      // notification. A hidden, inactive or absent window still leads to one.
      if (shell::Window* main = d.app.window("main"); main && main->is_visible() && main->is_active()) return;
      const std::string lang = d.ui_lang->get();
      const NoticeNotification shown = notice_notification(notice);
      // A reminder with a blank note would otherwise show an empty body.
      const std::string body = shown.body.empty() ? translate(lang, "schedule.native.remindEmpty") : shown.body;
      if (auto sent = shell::notify("Quorlin", translate(lang, shown.title_key, {{"name", shown.name}}), body); !sent)
        log::line("[schedule] ", "couldn't show a notification: " + sent.error().full_text());
    });
  }

 private:
  Desktop& d_;
  std::shared_ptr<runtime::Manager> manager_;
  std::shared_ptr<hub::Relay> relay_;
  std::shared_ptr<mail::MailService> mail_;
  stdfs::path folder_;
};

// The folder and handle are taken by value so that the coroutine owns them across its wait;
// page_call is a reference and is read only before that wait.
async::Task<dispatch::Reply> schedule_call(Desktop& d, stdfs::path folder, schedule::ScheduleHandle handle,
                                           const dispatch::Call& page_call) {
  Result<TableCall> read = read_table_call(page_call, json::Value());
  if (!read) co_return fail(std::move(read).error());
  // The closure owns its folder and request, because it runs on another thread. The time zone and
  // the clock are read there, when the work starts.
  auto call = [folder, asked = std::move(*read)] {
    return schedule::schedule_call_method(folder, schedule::LocalZone::system(), asked.method, asked.params,
                                          schedule::now_ms());
  };
  Result<schedule::CallAnswer> answer = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(call));
  if (!answer) co_return fail(as_problem(answer.error()));
  if (answer->announce) {
    handle.changed();
    (void)send_event(d.app, kScheduleChangedEvent);
  }
  co_return dispatch::Answer(std::move(answer->reply));
}

}  // namespace

// Picks the title's translation key, the body, and the name put into the title, which is empty
// except for a named reminder.
NoticeNotification notice_notification(const schedule::Notice& notice) {
  using schedule::NoticeKind;
  // A notification shows a few lines: the lines of the agent's summary run
  // together, cut to what it shows; the whole one is on the Schedule page.
  auto shown = [](std::string_view text) { return text::text_line(text::collapsed_white_space(text), kNoticeChars); };
  const std::string note(text::trim(notice.note));
  const std::string summary(text::trim(notice.summary.value_or("")));
  // With note "Backup" and summary "3 files", a notice with a run id gives "Backup: 3 files" and
  // one without gives "3 files"; with a blank summary both give "Backup".
  const std::string summed = shown(summary.empty() ? note : notice.run_id ? note + ": " + summary : summary);
  switch (notice.kind) {
    case NoticeKind::remind:
      // A blank task name counts as none, so the title never has an empty gap for it.
      if (notice.task_name && !text::trim(*notice.task_name).empty())
        return {"schedule.native.remindNamed", shown(note), text::text_line(*notice.task_name)};
      return {"schedule.native.remind", shown(note), ""};
    case NoticeKind::done: return {notice.run_id ? "schedule.native.runDone" : "schedule.native.done", summed, ""};
    case NoticeKind::needs_you: return {"schedule.native.needsYou", shown(note), ""};
    case NoticeKind::failed: return {"schedule.native.failed", summed, ""};
    case NoticeKind::missed: return {"schedule.native.missed", shown(note), ""};
  }
  // Reached only by a kind outside the cases above, which is then shown as a plain reminder.
  return {"schedule.native.remind", shown(note), ""};
}

// Null when no task is due or the due id isn't in the document. If a time can't be turned into
// local time, the label is still made, with an empty "when".
std::optional<std::string> next_run_label(const schedule::LocalZone& zone, const schedule::Doc& doc, std::int64_t now,
                                          std::string_view lang) {
  const auto next = schedule::next_due_task(zone, doc.tasks, now);
  if (!next) return std::nullopt;
  const schedule::Task* task = schedule::find_task(doc, next->first);
  if (task == nullptr) return std::nullopt;
  std::string when;
  const auto due = zone.to_local(next->second);
  const auto today = zone.to_local(now);
  if (due && today) {
    const std::string time = clock_text(schedule::ms_of_day(*due), lang);
    // Calendar days are compared, not spans of 24 hours: at 23:50 a task due at 00:10 is 1 day
    // away and reads as tomorrow.
    const std::int64_t days = schedule::day_number(*due) - schedule::day_number(*today);
    if (days == 0) {
      when = translate(lang, "tray.when.today", {{"time", time}});
    } else if (days == 1) {
      when = translate(lang, "tray.when.tomorrow", {{"time", time}});
    } else {
      const schedule::CivilDate date = schedule::civil_of_day(schedule::day_number(*due));
      when = translate(lang, "tray.when.other",
                       {{"month", std::to_string(date.month)}, {"day", std::to_string(date.day)}, {"time", time}});
    }
  }
  return translate(lang, "tray.next", {{"name", text::text_line(task->name)}, {"when", when}});
}

const Command<dispatch::Answer> kScheduleCall{
    "schedule_call",
    dispatch::Mode::awaiting,
    {.params = table_command_params(R"("tasks")", false), .reply = dispatch::returns_by_method}};

std::span<const CommandDeclaration> schedule_command_list() {
  // Static because the returned span owns nothing and must stay valid after the call.
  static const std::vector<CommandDeclaration> list{kScheduleCall};
  return list;
}

Result<void> setup_schedule(Desktop& d, std::shared_ptr<runtime::Manager> manager, std::shared_ptr<hub::Relay> relay,
                            std::shared_ptr<mail::MailService> mail) {
  // setup_runtime_manager records the app data folder, so it has to run before this.
  ZQV_TRY(const stdfs::path data_dir, app_data_dir());
  const stdfs::path folder = data_dir / "schedule";
  // Takes the link while relay is still held here; the next statement moves relay into the host.
  std::shared_ptr<schedule::HubPort> hub = schedule::link_port(relay->link());
  auto host = std::make_shared<DesktopHost>(d, std::move(manager), std::move(relay), std::move(mail), folder);
  const schedule::ScheduleHandle handle = schedule::start_scheduler(*d.runtime, {folder, host, hub});
  d.shutdown.set(ShutdownStage::Scheduler, [handle] { handle.stop(); });

  CommandGroup(d.commands, schedule_command_list())
      .add(kScheduleCall, dispatch::awaiting([&d, folder, handle](const dispatch::Call& call) {
             return schedule_call(d, folder, handle, call);
           }));
  // Fills the tray at startup, without waiting for a first change.
  show_next_run(d, folder);
  return {};
}

}  // namespace zqv::desktop
