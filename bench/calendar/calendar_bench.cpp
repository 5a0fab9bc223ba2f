// Expanding 2,000 calendar objects over 2024, ours against
// recurring_ical_events under Debian's python3. Both read the same files. The
// two take turns, round by round (each going first every other round), so a
// busy moment of the shared machine falls on both; the figures are the
// medians of the rounds.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zqv-mail/icalendar/expand.hpp"

namespace {

// Makes calendar texts from their numbers alone, keeps them in memory for expand_events and writes
// the same bytes to files for a Python child. main starts the child once and asks it for a round
// by sending a line over a pipe; the child times itself, so its start and its file reading don't
// count. Each round gives a pair of times and their ratio. The folder is removed after the last
// round, and the exit status says whether both sides found the same number of occurrences, not
// whether the speed goal was met.
constexpr int kObjects = 2'000;
// The window's 366 days are also written into the script as start and end; change both or the
// counts will differ.
constexpr std::int64_t kFrom = 1'704'067'200;  // 2024-01-01T00:00:00Z
constexpr std::int64_t kTo = 1'735'689'600;    // 2025-01-01T00:00:00Z

// Five zones and seven rules share no divisor, so any 70 objects in a row meet all 35 pairs.
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Sydney", "UTC"};
// The second-Tuesday and the yearly rule have neither COUNT nor UNTIL; only the window ends them.
const char* const kRules[] = {
    "FREQ=DAILY;COUNT=40",
    "FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20240901T000000Z",
    "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=12",
    "FREQ=MONTHLY;BYDAY=2TU",
    "FREQ=YEARLY;BYMONTH=3,9;BYMONTHDAY=1",
    "FREQ=HOURLY;INTERVAL=7;COUNT=60",
    "FREQ=WEEKLY;INTERVAL=2;BYDAY=TH;COUNT=20",
};

// The number picks everything. Of every ten objects, eight are series, one is a single event and
// one is a yearly all-day event.
std::string object(int n) {
  const char* zone = kZones[n % 5];
  const int month = 1 + n % 11;
  // Days run from 2 to 26, so day + 1 and day + 2 below exist in every month, February too.
  const int day = 2 + n % 25;
  std::string body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quorlin//bench//EN\r\n";
  const std::string uid = fmt::format("bench-{}@example.com", n);
  // Starts in 2023, before the window, so the expansion has to carry the rule forward. DTEND is
  // exclusive for dates, so day + 1 means one day.
  if (n % 10 == 9) {  // all-day, yearly
    body += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nSUMMARY:Day {}\r\nDTSTART;VALUE=DATE:2023{:02}{:02}\r\n"
        "DTEND;VALUE=DATE:2023{:02}{:02}\r\nRRULE:FREQ=YEARLY\r\nEND:VEVENT\r\n",
        uid, n, month, day, month, day + 1);
  } else if (n % 10 == 8) {  // a single event
    body += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nSUMMARY:Once {}\r\nDTSTART;TZID={}:2024{:02}{:02}T140000\r\n"
        "DURATION:PT45M\r\nLOCATION:Room {}\r\nEND:VEVENT\r\n",
        uid, n, zone, month, day, n % 7);
  } else {
    const char* rule = kRules[n % 7];
    body += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nSUMMARY:Series {}\r\nDTSTART;TZID={}:2024{:02}{:02}T093000\r\n"
        "DTEND;TZID={}:2024{:02}{:02}T100000\r\nRRULE:{}\r\n",
        uid, n, zone, month, day, zone, month, day, rule);
    // Excludes 09:30 on the start day, which is the series' own first occurrence.
    if (n % 3 == 0) body += fmt::format("EXDATE;TZID={}:2024{:02}{:02}T093000\r\n", zone, month, day);
    body += "END:VEVENT\r\n";
    // The daily rule falls on multiples of 7, so with n % 4 this picks multiples of 28. Object 56
    // starts on 8 February and its 10 February occurrence moves from 09:30 to 16:00. The shared
    // UID and the RECURRENCE-ID make it replace that occurrence, not add one.
    if (n % 4 == 0 && std::string(rule).starts_with("FREQ=DAILY"))  // one moved occurrence
      body += fmt::format(
          "BEGIN:VEVENT\r\nUID:{}\r\nRECURRENCE-ID;TZID={}:2024{:02}{:02}T093000\r\n"
          "SUMMARY:Moved\r\nDTSTART;TZID={}:2024{:02}{:02}T160000\r\nDURATION:PT30M\r\nEND:VEVENT\r\n",
          uid, zone, month, day + 2, zone, month, day + 2);
  }
  return body + "END:VCALENDAR\r\n";
}

// Reads the files once, then expands them all each time a line comes in and
// answers with the time it took and the occurrences it found.
constexpr const char* kPython = R"PY(
import pathlib, sys, time, datetime
import icalendar, recurring_ical_events
folder = pathlib.Path(sys.argv[1])
texts = [p.read_bytes() for p in sorted(folder.glob("*.ics"))]
start = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
end = datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)
for _ in sys.stdin:
    t = time.perf_counter()
    count = 0
    for text in texts:
        count += len(recurring_ical_events.of(icalendar.Calendar.from_ical(text)).between(start, end))
    print(f"{time.perf_counter() - t} {count}", flush=True)
)PY";

// An odd number, so each median is a round that was really measured.
constexpr int kRounds = 5;

// Sorts a copy, so the rounds keep their order for the caller. Must not be called with an empty
// list.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The reference script as a child with its input and output on pipes.
struct Reference {
  pid_t pid = -1;
  FILE* in = nullptr;
  FILE* out = nullptr;

  // After the fork the parent closes the child's two ends. If it kept the write end of from_child,
  // reading would never see the end of the script's output.
  Reference(const std::string& script, const std::string& folder) {
    int to_child[2], from_child[2];
    // Leaves in null, which makes round answer none.
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid = ::fork();
    // The child leaves by _exit when exec fails, so output buffered before the fork isn't flushed
    // a second time.
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = ::fdopen(to_child[1], "w");
    out = ::fdopen(from_child[0], "r");
  }
  // The order matters: closing in ends the script's loop over its input, and waiting before that
  // would hang. A pid of -1 must not reach waitpid, where it means any child.
  ~Reference() {
    if (in) std::fclose(in);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (out) std::fclose(out);
  }
  // One expansion of every file: its time, or none when the script failed.
  std::optional<double> round(std::size_t& count) {
    double seconds = 0;
    // The script runs once per line. Without the flush the line would stay in the buffer and both
    // processes would wait for each other.
    if (!in || std::fputs("go\n", in) < 0 || std::fflush(in) != 0) return std::nullopt;
    if (std::fscanf(out, "%lf %zu", &seconds, &count) != 2) return std::nullopt;
    return seconds;
  }
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fmt::format("zqv-bench-calendar-{}", ::getpid());
  fs::create_directories(dir);
  std::vector<std::string> texts;
  for (int n = 0; n < kObjects; ++n) {
    texts.push_back(object(n));
    // The stream closes at the end of the statement, so the file is complete before the script
    // starts. Binary mode keeps the CRLF line ends.
    std::ofstream(dir / fmt::format("{:05}.ics", n), std::ios::binary) << texts.back();
  }
  const auto utc = *zqv::mail::calendar::zone_for_tzid("UTC");
  std::size_t our_count = 0;
  const auto ours_once = [&] {
    const auto t = std::chrono::steady_clock::now();
    std::size_t count = 0;
    for (const auto& text : texts) {
      auto r = zqv::mail::calendar::expand_events(text, kFrom, kTo, utc);
      // A text that can't be expanded adds nothing, so it shows up as a difference in the counts.
      if (auto* x = std::get_if<zqv::mail::calendar::Expanded>(&r)) count += x->events.size();
    }
    our_count = count;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };

  const fs::path script = dir / "reference.py";
  std::ofstream(script) << kPython;
  Reference reference(script.string(), dir.string());
  std::vector<double> ours, theirs, ratios;
  std::size_t their_count = 0;
  for (int round = 0; round < kRounds; ++round) {
    double our_time = 0;
    std::optional<double> their_time;
    if (round % 2 == 0) {
      our_time = ours_once();
      their_time = reference.round(their_count);
    } else {
      their_time = reference.round(their_count);
      our_time = ours_once();
    }
    if (!their_time) break;
    ours.push_back(our_time);
    theirs.push_back(*their_time);
    // Taken within the round, where both sides met much the same load; the printed ratio is the
    // median of these, not the ratio of the two medians.
    ratios.push_back(*their_time / our_time);
  }
  // The script holds the texts in memory by its first answer, so the folder can go while the child
  // still lives.
  fs::remove_all(dir);
  if (theirs.size() != std::size_t{kRounds}) {
    std::printf("recurring_ical_events: did not run (python3-recurring-ical-events missing?)\n");
    return 1;
  }
  std::printf("medians of %d rounds, the two taking turns:\n", kRounds);
  std::printf("expand_events:          %8.0f objects/s, %zu occurrences\n", kObjects / median(ours), our_count);
  std::printf("recurring_ical_events:  %8.0f objects/s, %zu occurrences\n", kObjects / median(theirs), their_count);
  std::printf("occurrence counts %s\n", our_count == their_count ? "agree" : "DIFFER");
  std::printf("ratio: %.1fx faster (the rounds: %.1fx to %.1fx; goal 20x)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return our_count == their_count ? 0 : 1;
}
