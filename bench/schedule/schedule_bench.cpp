// The schedule's time planning on 10,000 tasks in Europe/Berlin across the
// clock change of 2026-10-25, ours against python3-dateutil's rrule with
// zoneinfo (both read the same "followups.json"; each side keeps the best of
// three rounds), then the scheduler idling on that file for 60 seconds.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zqv-schedule/planning.hpp"
#include "zqv-schedule/service.hpp"
#include "zqv-schedule/store.hpp"

namespace {

using namespace zqv::schedule;
namespace fs = std::filesystem;

constexpr int kTasks = 10'000;
constexpr std::int64_t kNow = 1'792'663'200'000;  // 2026-10-22 12:00 Berlin (10:00 UTC)
// Seven times 24 hours of elapsed time, not seven local days: counted from kNow it ends at 11:00
// in Berlin, because the clock goes back within it.
constexpr std::int64_t kWeekMs = 7 * 86'400'000LL;

// Everything follows from n, so each run plans the same tasks. For n = 7 the kind is run, the day
// 18 + 7 = 25, the hour 2, the minute 49 and the repeat Daily: a start at 2026-10-25T02:49, a
// local time that comes twice.
Task generated(int n) {
  Task t;
  t.id = fmt::format("t_{:05}", n);
  t.name = fmt::format("Task {}", n);
  t.prompt = "Look at the news.";
  t.kind = n % 3 == 0 ? TaskKind::remind : TaskKind::run;
  // Starts from 2026-10-18 to 2026-10-29, some at the hour that repeats on the 25th.
  const int day = 18 + n % 12;
  const int hour = n % 7 == 0 ? 2 : (n * 5) % 24;
  const int minute = (n * 7) % 60;
  // A local time without an offset. Each side has to apply the zone itself, which is what the
  // comparison checks.
  t.schedule.start = fmt::format("2026-10-{:02}T{:02}:{:02}", day, hour, minute);
  switch (n % 5) {
    case 0: t.schedule.repeat = Once{}; break;
    // Steps of 1 to 12 hours, never 0.
    case 1: t.schedule.repeat = Hourly{std::uint32_t(1 + n % 12)}; break;
    case 2: t.schedule.repeat = Daily{}; break;
    case 3: t.schedule.repeat = Weekdays{}; break;
    default: {
      Weekly w;
      // Odd n get two different days, since n and n + 3 never agree modulo 7: n = 9 gives Day(2)
      // and Day(5). Even n leave the list empty, for which the Python side passes no weekdays and
      // rrule falls back to the weekday of the start.
      if (n % 2) w.days = {Day(n % 7), Day((n + 3) % 7)};
      t.schedule.repeat = w;
    }
  }
  return t;
}

// One line per task: its next time, then the calendar's instants.
std::string plan_all(const LocalZone& zone, const std::vector<Task>& tasks) {
  // The text must match the script's output byte for byte, because main compares the two line by
  // line. A single start that has passed, such as task 0 on 2026-10-18, is "-|" there: no next
  // time and an empty calendar.
  std::string out;
  for (const Task& t : tasks) {
    const auto next = next_occurrence(zone, t.schedule, kNow);
    out += next ? std::to_string(*next) : "-";
    out += '|';
    // The same cap of 400 stands in the script. An hourly task has about 168 instants in the week,
    // so the cap doesn't cut these tasks short.
    const auto week = schedule_occurrences(zone, t.schedule, kNow, kNow + kWeekMs, 400);
    for (std::size_t i = 0; i < week.size(); ++i) out += (i ? "," : "") + std::to_string(week[i]);
    out += '\n';
  }
  return out;
}

// Takes the JSON file, the current time in milliseconds and the output file as arguments, and
// prints its best time in seconds. Loading the JSON and starting Python stay outside that time.
// Hourly rules run in UTC, so their steps are elapsed hours. The others run on local times without
// a zone and get the zone afterwards, so 09:00 stays 09:00 across the clock change. Their window
// is a day wider on both sides and then cut to the real instants.
constexpr const char* kPython = R"PY(
import datetime, json, sys, time
from zoneinfo import ZoneInfo
from dateutil import rrule
zone = ZoneInfo("Europe/Berlin")
utc = datetime.timezone.utc
now = datetime.datetime.fromtimestamp(int(sys.argv[2]) / 1000, utc)
week = now + datetime.timedelta(days=7)
tasks = json.load(open(sys.argv[1]))["tasks"]
DAYS = {"MO": rrule.MO, "TU": rrule.TU, "WE": rrule.WE, "TH": rrule.TH, "FR": rrule.FR, "SA": rrule.SA, "SU": rrule.SU}

def ms(d):
    return int(d.timestamp() * 1000)

def instants(task, lo, hi):
    start = datetime.datetime.strptime(task["schedule"]["start"], "%Y-%m-%dT%H:%M")
    repeat = task["schedule"]["repeat"]
    kind = repeat["type"]
    first = start.replace(tzinfo=zone)  # fold 0: the earlier of a repeated hour
    if kind == "once":
        return [first] if lo <= first < hi else []
    if kind == "hourly":
        rule = rrule.rrule(rrule.HOURLY, interval=max(repeat["every"], 1), dtstart=first.astimezone(utc))
        return rule.between(lo, hi, inc=True)[:400] if hi > lo else []
    if kind == "daily":
        rule = rrule.rrule(rrule.DAILY, dtstart=start)
    elif kind == "weekdays":
        rule = rrule.rrule(rrule.DAILY, byweekday=(rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR), dtstart=start)
    else:
        days = [DAYS[d] for d in repeat.get("days", [])] or None
        rule = rrule.rrule(rrule.WEEKLY, byweekday=days, dtstart=start)
    local_lo = lo.astimezone(zone).replace(tzinfo=None) - datetime.timedelta(days=1)
    local_hi = hi.astimezone(zone).replace(tzinfo=None) + datetime.timedelta(days=1)
    found = [d.replace(tzinfo=zone) for d in rule.between(local_lo, local_hi, inc=True)]
    return [d for d in found if lo <= d < hi][:400]

def plan():
    out = []
    for task in tasks:
        kind = task["schedule"]["repeat"]["type"]
        horizon = now + datetime.timedelta(days=9) if kind in ("daily", "weekdays", "weekly") else now + datetime.timedelta(days=3650)
        if kind == "once":
            nxt = instants(task, now, horizon)
        elif kind == "hourly":
            start = datetime.datetime.strptime(task["schedule"]["start"], "%Y-%m-%dT%H:%M").replace(tzinfo=zone)
            rule = rrule.rrule(rrule.HOURLY, interval=max(task["schedule"]["repeat"]["every"], 1), dtstart=start.astimezone(utc))
            after = rule.after(now, inc=True)
            nxt = [after] if after else []
        else:
            start = datetime.datetime.strptime(task["schedule"]["start"], "%Y-%m-%dT%H:%M").replace(tzinfo=zone)
            lo = max(now, start - datetime.timedelta(days=1))
            nxt = instants(task, now, lo + datetime.timedelta(days=9))
        cal = instants(task, now, week)
        out.append((str(ms(nxt[0])) if nxt else "-") + "|" + ",".join(str(ms(d)) for d in cal))
    return "\n".join(out) + "\n"

best = None
for _ in range(3):
    t = time.perf_counter()
    text = plan()
    took = time.perf_counter() - t
    best = took if best is None or took < best else best
open(sys.argv[3], "w").write(text)
print(best)
)PY";

// Counts the calling thread only: time asleep adds nothing, and work done on other threads doesn't
// show.
double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Walks the "key: value" pairs until the key is found, or returns 0. Reading this file adds to the
// counter too, which main corrects for.
std::uint64_t bytes_read() {  // "rchar" of /proc/self/io: bytes read by read calls
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Drops the six characters of "VmRSS:"; stol then skips the blanks and stops before the unit.
// Gives 0 if the line isn't there.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Ignores notifications and answers questions with empty values, so the host adds next to nothing
// to the measured ticks.
class QuietHost final : public ScheduleHost {
 public:
  void changed() override {}
  void notice(const Notice&) override {}
  CheckSpec thread_context(std::string_view) override { return {}; }
  RunContext run_context() override { return {}; }
  void admit_mail(std::string_view) override {}
  bool window_attached() override { return true; }
};

// Each connection attempt ends in an error at once, so no network traffic gets into the idle
// figures.
class NoHub final : public HubPort {
 public:
  zqv::async::Task<zqv::Result<void>> connect(zqv::async::Sender<LinkEvent>) override {
    co_return zqv::fail("no hub in the benchmark");
  }
  void send(std::string) override {}
  void disconnect() override {}
};

}  // namespace

int main(int argc, char** argv) {
  // With 0 no idle tick runs; the checks for an empty cpu list below are for that case.
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zqv-bench-schedule-{}", ::getpid());
  fs::create_directories(dir);
  const LocalZone zone = *LocalZone::named("Europe/Berlin");
  // Every task caught up: a run at its latest time before the idle ticks.
  const std::int64_t base = kNow + 1000;
  {
    Doc doc;
    for (int n = 0; n < kTasks; ++n) {
      doc.tasks.push_back(generated(n));
      // The window ends just before base, one second after kNow, so a time at exactly 12:00 still
      // counts as past. The last entry is taken as the latest one.
      const auto past = schedule_occurrences(zone, doc.tasks.back().schedule, base - kWeekMs, base, 400);
      // A task without a time in the past week, such as one that starts on the 29th, gets no run.
      if (past.empty()) continue;
      Run run;
      run.id = fmt::format("r_{:05}", n);
      run.task_id = doc.tasks.back().id;
      run.name = doc.tasks.back().name;
      run.due_ms = past.back();
      run.state = RunState::done;
      doc.runs.push_back(run);
    }
    // The scheduler, load_followups and the Python script all work from this folder, so there is
    // nothing to measure without the file.
    if (auto saved = save_followups({dir}, doc); !saved) {
      std::printf("couldn't write the file: %s\n", saved.error().full_text().c_str());
      return 1;
    }
  }
  ::malloc_trim(0);  // what the generation used goes back before the service is measured
  // (2) The scheduler idling on the file: one tick a second, as its loop runs them.
  const long rss_before = resident_kib();
  auto scheduler =
      std::make_shared<Scheduler>(ScheduleStore{dir}, zone, std::make_shared<QuietHost>(), std::make_shared<NoHub>());
  // The first tick reads the file; the idle ticks then step 900 ms each, so
  // no further minute comes due among them.
  scheduler->tick(base);
  std::vector<double> cpu;
  // Taken after the first tick, so loading the file isn't counted as idle reading.
  const std::uint64_t read_before = bytes_read();
  for (int i = 1; i <= idle_seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double start = thread_cpu_us();
    // The 60th tick stands at 12:00:55, still within the minute. An argument of 66 or more crosses
    // into 12:01, where further tasks can come due.
    scheduler->tick(base + i * 900LL);
    cpu.push_back(thread_cpu_us() - start);
  }
  const std::uint64_t read_after = bytes_read();
  // Nothing happens between these two calls, so their difference is the cost of one look at the
  // counter.
  const std::uint64_t proc_read = bytes_read() - read_after;  // what reading /proc/self/io itself counts
  // Takes off up to two such looks. The values are unsigned, so std::min stops the result at 0
  // instead of letting it wrap: 500 bytes with a cost of 120 leave 260, and 200 bytes leave 0.
  const std::uint64_t read = read_after - read_before - std::min(read_after - read_before, proc_read * 2);
  std::sort(cpu.begin(), cpu.end());
  // With 60 samples the index is 59, the slowest tick. The smaller of the two keeps it inside the
  // list.
  const double p99 = cpu.empty() ? 0 : cpu[std::min(cpu.size() - 1, std::size_t(cpu.size() * 0.99))];
  const long rss = resident_kib();
  std::printf(
      "idle: %d ticks, %llu bytes read, CPU per tick p50 %.0f us p99 %.0f us (goal < 200), "
      "resident %.1f MiB (goal < 64; %.1f MiB before the service)\n",
      idle_seconds, static_cast<unsigned long long>(read), cpu.empty() ? 0 : cpu[cpu.size() / 2], p99, rss / 1024.0,
      rss_before / 1024.0);

  // (1) Next times and a week's calendar.
  double ours = 1e9;
  std::string our_text;
  for (int round = 0; round < 3; ++round) {
    // Loaded afresh for each round but outside the timer, as the script also leaves its JSON
    // loading out.
    const std::vector<Task> tasks = load_followups({dir}).tasks;
    const auto t = std::chrono::steady_clock::now();
    our_text = plan_all(zone, tasks);
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  std::printf("next times + 7-day calendar: %8.1f ms for %d tasks\n", ours * 1e3, kTasks);
  const fs::path script = dir / "reference.py";
  const fs::path their_file = dir / "reference.txt";
  // The stream closes at the end of the statement, so Python finds the whole script.
  std::ofstream(script) << kPython;
  const std::string command = fmt::format("/usr/bin/python3 {} {} {} {}", script.string(),
                                          (dir / "followups.json").string(), kNow, their_file.string());
  // Stays 0 when the script fails before printing its time, and 0 is read below as "did not run".
  double theirs = 0;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &theirs) != 1) theirs = 0;
    ::pclose(p);
  }
  bool agree = false;
  if (theirs > 0) {
    std::stringstream their_text;
    their_text << std::ifstream(their_file).rdbuf();
    std::istringstream a(our_text), b(their_text.str());
    std::string la, lb;
    int line = 0, differ = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
      // Each difference is counted, but only the first five are printed. The counter moves only
      // when the lines differ.
      if (la != lb && differ++ < 5)
        std::printf("task %d differs:\n  ours   %s\n  rrule  %s\n", line, la.c_str(), lb.c_str());
      ++line;
    }
    // The loop stops at the shorter text, so the line count has to be checked too: equal lines
    // that end early are no agreement.
    agree = differ == 0 && line == kTasks;
    std::printf("dateutil rrule + zoneinfo:   %8.1f ms\n", theirs * 1e3);
    std::printf("instants %s; ratio: %.1fx faster (goal 20x)\n", agree ? "agree" : "DIFFER", theirs / ours);
  } else {
    std::printf("dateutil rrule: did not run (python3-dateutil missing?)\n");
  }

  fs::remove_all(dir);
  // Success depends on the instants alone. Missing a speed goal doesn't fail the run, but a script
  // that didn't run does.
  return agree ? 0 : 1;
}
