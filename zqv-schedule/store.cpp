#include "zqv-schedule/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/lock.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/state_file.hpp"

namespace zqv::schedule {
namespace {

constexpr std::size_t kSettledFollowupsKept = 1000;
constexpr std::size_t kSettledRunsKept = 200;
constexpr std::size_t kNoticesKept = 100;

fs::StateFileOptions state_options(bool set_aside_read_errors) {
  fs::StateFileOptions options;
  options.naming.keep_earlier = true;
  options.set_aside_read_errors = set_aside_read_errors;
  options.log_prefix = "[schedule] ";
  options.log_line = [](const fs::SetAside& s) {
    return "the follow-ups file is unreadable, so it starts empty: " + s.reason;
  };
  return options;
}

Result<Doc> parse_doc(std::string_view text) { return json::read<Doc>(text); }

// Drops the oldest settled records beyond `keep`, except those `kept` names.
template <class List, class Kept>
void drop_oldest_settled(List& list, std::size_t keep, Kept kept) {
  std::size_t settled = std::count_if(list.begin(), list.end(), [](const auto& r) { return is_settled(r.state); });
  if (settled <= keep) return;
  std::size_t extra = settled - keep;
  std::erase_if(list, [&](const auto& r) {
    if (extra == 0 || !is_settled(r.state) || kept(r)) return false;
    --extra;
    return true;
  });
}

// Each task's latest planned run: the planner starts after it, so without it
// the task's past times would be planned, and told, all over again.
std::set<std::string> latest_planned_runs(const std::vector<Run>& runs) {
  std::map<std::string_view, const Run*> latest;
  for (const Run& r : runs) {
    if (r.manual) continue;
    const Run*& best = latest[r.task_id];
    if (best == nullptr || r.due_ms >= best->due_ms) best = &r;
  }
  std::set<std::string> ids;
  for (const auto& [task, run] : latest) ids.insert(run->id);
  return ids;
}

// The load of a transaction: like load_followups, except that a file that
// exists but can't be read is an error, so it is never saved over.
Result<Doc> load_for_change(const ScheduleStore& store) {
  ZQV_TRY(std::optional<std::string> bytes, fs::read_file_if_exists(store.file()));
  if (!bytes) return Doc{};
  Result<Doc> parsed = parse_doc(*bytes);
  if (parsed) return parsed;
  fs::set_aside_unusable(store.file(), parsed.error().full_text(), state_options(false));
  return Doc{};
}

}  // namespace

Doc load_followups(const ScheduleStore& store) {
  auto loaded = fs::load_state<Doc>(store.file(), parse_doc, state_options(false));
  return std::move(loaded.value).value_or(Doc{});
}

std::string followups_text(const Doc& doc) {
  // Records of the store always write; an error here would be a programming fault.
  auto text = json::write_indented(doc);
  return text ? std::move(text).value() : std::string();
}

Result<void> save_followups(const ScheduleStore& store, const Doc& doc) {
  fs::WriteOptions options;
  options.temp = fs::TempName::append_tmp;
  options.durability = fs::Durability::file_and_folder;
  return fs::write_atomic(store.file(), followups_text(doc), options);
}

std::optional<FileStamp> followups_stamp(const ScheduleStore& store) {
  struct stat st {};
  if (::stat(store.file().c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::uint64_t(st.st_size)};
}

std::string new_id(char prefix) { return std::string(1, prefix) + "_" + crypto::random_hex(5); }

void prune_doc(Doc& doc) {
  drop_oldest_settled(doc.followups, kSettledFollowupsKept, [](const Followup&) { return false; });
  if (doc.notices.size() > kNoticesKept) doc.notices.resize(kNoticesKept);
  const std::set<std::string> latest = latest_planned_runs(doc.runs);
  drop_oldest_settled(doc.runs, kSettledRunsKept, [&](const Run& r) { return latest.contains(r.id); });
}

Result<void> transact(const ScheduleStore& store, const std::function<bool(Doc&)>& change) {
  std::error_code ec;
  std::filesystem::create_directories(store.folder, ec);
  if (ec) return fail(fs::os_error("create", store.folder, ec.value()));
  ZQV_TRY(fs::FileLock lock, fs::lock_file(store.folder / "lock"));
  ZQV_TRY(Doc doc, load_for_change(store));
  if (!change(doc)) return {};
  prune_doc(doc);
  return save_followups(store, doc);
}

}  // namespace zqv::schedule
