/*
 * Checks the wording of the scheduler's native notifications and the label for the next run. A
 * notice's kind, together with its run id and task name, picks the title key, while the note and
 * summary make up the body. Zone, time and language are passed to the label, so its results don't
 * depend on the machine.
 */
#include "apps/desktop/schedule_service.hpp"

#include <gtest/gtest.h>

namespace zqv::desktop {
namespace {

using schedule::Notice;
using schedule::NoticeKind;

TEST(ScheduleNotifications, TitleAndBodyByKind) {
  // The run flag matters because a finished notice with a run id gets another title key, and
  // another body, than one without.
  auto notice = [](NoticeKind kind, std::string note, std::optional<std::string> summary, bool run) {
    Notice n;
    n.kind = kind;
    n.note = std::move(note);
    n.summary = std::move(summary);
    if (run) n.run_id = "r_1";
    return n;
  };
  auto named = [](Notice n, std::string task) {
    n.task_name = std::move(task);
    return n;
  };
  // With a run, a finished notice shows "note: summary"; without one, the summary stands alone.
  // needs_you keeps to the note even when a summary is given. White space around each part is
  // trimmed.
  struct Case {
    Notice notice;
    std::string key, body;
  } cases[] = {
      {notice(NoticeKind::done, " Backup ", "  all copied ", true), "schedule.native.runDone", "Backup: all copied"},
      {notice(NoticeKind::done, "Look", " nothing broke ", false), "schedule.native.done", "nothing broke"},
      {notice(NoticeKind::failed, " Look ", std::nullopt, false), "schedule.native.failed", "Look"},
      {notice(NoticeKind::remind, "   ", std::nullopt, false), "schedule.native.remind", ""},
      {named(notice(NoticeKind::remind, " Stand up and stretch. ", std::nullopt, true), " Stretch "),
       "schedule.native.remindNamed", "Stand up and stretch."},
      {notice(NoticeKind::needs_you, "Ask", "x", true), "schedule.native.needsYou", "Ask"},
      {notice(NoticeKind::missed, "Old", std::nullopt, true), "schedule.native.missed", "Old"},
      // The agent's summary of many lines, run together and cut to what a notification shows.
      {notice(NoticeKind::done, "Digest", "Three mails.\n\nThe first " + std::string(100'000, 'x'), true),
       "schedule.native.runDone", "Digest: Three mails. The first " + std::string(168, 'x') + "\u2026"},
  };
  for (const Case& c : cases) {
    const NoticeNotification shown = notice_notification(c.notice);
    EXPECT_EQ(shown.title_key, c.key);
    // In the long case, 31 characters come before the x's, so 31 + 168 + 1 for the ellipsis makes
    // 200.
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.name, c.notice.task_name ? "Stretch" : "");
  }
  Notice long_name;
  long_name.task_name = "Read the news\n" + std::string(500, 'y');
  // The long second line is dropped whole, and the ellipsis marks the cut.
  EXPECT_EQ(notice_notification(long_name).name, "Read the news\u2026");
}

TEST(ScheduleNotifications, NextRunLabel) {
  const schedule::LocalZone utc = *schedule::LocalZone::named("UTC");
  constexpr std::int64_t kNow = 1797415200000;  // Wednesday 2026-12-16 10:00 UTC
  schedule::Doc doc;
  EXPECT_FALSE(next_run_label(utc, doc, kNow, "en"));
  schedule::Task task;
  task.id = "t_1";
  task.name = "Backup";
  task.schedule = {"2026-12-16T21:05", schedule::Daily{}};
  doc.tasks.push_back(task);
  // 21:05 is still ahead of 10:00, so the daily task falls on the same day.
  EXPECT_EQ(next_run_label(utc, doc, kNow, "en"), "Next: Backup · Today 9:05 PM");
  doc.tasks[0].schedule = {"2026-12-19T00:30", schedule::Once{}};
  // Three days ahead is past both today and tomorrow, so the label gives month and day; half past
  // midnight reads as 12:30 AM.
  EXPECT_EQ(next_run_label(utc, doc, kNow, "en"), "Next: Backup · 12/19 12:30 AM");
  doc.tasks[0].paused = true;
  // The only task is paused, so there is no label, as with an empty document.
  EXPECT_FALSE(next_run_label(utc, doc, kNow, "en"));
}

}  // namespace
}  // namespace zqv::desktop
