#include "zqv-docs/detail/cached_reads.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "zqv-docs/detail/paging.hpp"
#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/detail/platform/guard.hpp"
#include "zqv-docs/detail/tool_list.hpp"

namespace zqv::docs {
namespace {

// File times move in steps: two seconds on FAT, which keeps no fractions of
// a second. A time that has them comes from a finer clock, whose steps (the
// kernel's tick, exFAT's ten milliseconds) stay far below a tenth of one.
constexpr std::int64_t kCoarseStepWindowNs = 2'000'000'000;
constexpr std::int64_t kFineStepWindowNs = 100'000'000;
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::uint64_t kChecksumLimit = std::uint64_t{64} << 20;
// What one child sends back besides its reply.
constexpr std::size_t kReadAheadBytes = std::size_t{32} << 20;
constexpr std::size_t kReadAheadUnits = 64;
// Reading ahead stops after this long, so that one call never does much more
// work than its own page needs.
constexpr std::chrono::milliseconds kReadAheadTime{250};

ToolReply fault() { return {{mcp::TextPart{std::string(kFaultSentence)}}, true}; }

// How many units a reader makes past those its call needs: at least a few,
// and more the further the reading has come, so that reading a long
// document through takes few children.
std::size_t read_ahead_units(std::size_t made_before) { return std::max(kReadAheadUnits, 4 * made_before); }

bool racy(const FileStamp& stamp) { return racy_at(stamp, wall_clock_ns()); }

// The units a reader hands out, kept as they pass.
class RecordingSource final : public PageSource {
 public:
  RecordingSource(std::unique_ptr<PageSource> inner, bool made_up_front)
      : inner_(std::move(inner)), made_up_front_(made_up_front) {}
  std::size_t count() const override { return inner_->count(); }
  Result<PageUnit> get(std::size_t index) override {
    Result<PageUnit> unit = inner_->get(index);
    if (unit) record(index, *unit);
    return unit;
  }

  // The first unit after the last one handed out.
  std::size_t next_unit() const { return seen_.empty() ? 0 : seen_.rbegin()->first + 1; }

  // Reads on from unit `index`: a source that made its units up front gives
  // as many as the byte cap allows, one that makes them on request `wanted`
  // more, within a time limit.
  void read_ahead(std::size_t index, std::size_t wanted) {
    const std::size_t count = inner_->count();
    const auto until = std::chrono::steady_clock::now() + kReadAheadTime;
    for (std::size_t added = 0; index < count && bytes_ < kReadAheadBytes; ++index, ++added) {
      if (!made_up_front_ && (added == wanted || std::chrono::steady_clock::now() > until)) break;
      Result<PageUnit> unit = inner_->get(index);
      if (!unit) break;
      record(index, *unit);
    }
  }

  std::map<std::size_t, PageUnit>& seen() { return seen_; }

 private:
  void record(std::size_t index, const PageUnit& unit) {
    auto [it, added] = seen_.emplace(index, unit);
    if (added) bytes_ += unit.label.size() + unit.text.size() + (unit.context ? unit.context->size() : 0);
  }

  std::unique_ptr<PageSource> inner_;
  bool made_up_front_;
  std::map<std::size_t, PageUnit> seen_;
  std::size_t bytes_ = 0;
};

std::string framed(const ToolReply& reply, std::string_view units) {
  std::string out;
  put_field(out, encode_reply(reply));
  put_field(out, units);
  return out;
}

// Whether a cached entry still shows the file's content: a recent file's
// checksum must match, and once the file is old enough it needs none.
bool content_holds(DocumentCache::Entry& entry, const std::filesystem::path& path) {
  if (!entry.checksum) return true;
  if (file_checksum(path, kChecksumLimit) != entry.checksum) return false;
  if (!racy(entry.stamp)) entry.checksum.reset();
  return true;
}

}  // namespace

bool racy_at(const FileStamp& stamp, std::int64_t now_ns) {
  const bool fine = stamp.modified_ns % kSecondNs != 0 && stamp.changed_ns % kSecondNs != 0;
  const std::int64_t window = fine ? kFineStepWindowNs : kCoarseStepWindowNs;
  return std::max(stamp.modified_ns, stamp.changed_ns) + window > now_ns;
}

std::string read_document_for_cache(const json::Value& arguments, std::size_t made_before) {
  try {
    Result<SourceFile> file = source_of(arguments);
    if (!file) return framed({{mcp::TextPart{file.error().message()}}, true}, {});
    RecordingSource* recording = nullptr;
    std::optional<OpenedUnits> opened;
    ToolReply reply = read_document_in(
        *file, arguments,
        [&]() -> Result<OpenedUnits> {
          Result<OpenedUnits> units = open_units(*file);
          if (!units) return units;
          const bool up_front = dynamic_cast<UnitList*>(units->source.get()) != nullptr;
          auto wrapped = std::make_unique<RecordingSource>(std::move(units->source), up_front);
          recording = wrapped.get();
          units->source = std::move(wrapped);
          return units;
        },
        &opened);
    if (recording == nullptr) return framed(reply, {});
    recording->read_ahead(recording->next_unit(), read_ahead_units(made_before));
    CachedUnits cached{*file, opened->unit, recording->count(), std::move(recording->seen())};
    return framed(reply, encode_units(cached));
  } catch (...) {
    return framed(fault(), {});
  }
}

std::string read_further_for_cache(const json::Value& arguments, std::size_t from, std::size_t wanted) {
  try {
    Result<SourceFile> file = source_of(arguments);
    if (!file) return {};
    Result<OpenedUnits> units = open_units(*file);
    if (!units) return {};
    RecordingSource recording(std::move(units->source), false);
    recording.read_ahead(from, wanted);
    return encode_units(CachedUnits{*file, units->unit, recording.count(), std::move(recording.seen())});
  } catch (...) {
    return {};
  }
}

std::optional<std::size_t> second_reader_start(const json::Value& arguments, const std::filesystem::path& path,
                                               std::size_t made_before) {
  Cursor start;
  if (std::optional<std::string> cursor = arg_text(arguments, "cursor")) {
    Result<Cursor> parsed = parse_cursor(*cursor);
    if (!parsed) return std::nullopt;
    start = *parsed;
  } else if (std::optional<std::string> pages = arg_text(arguments, "pages")) {
    Result<Cursor> parsed = parse_page_range(*pages);
    if (!parsed) return std::nullopt;
    start = *parsed;
  }
  if (!is_pdf_file(path)) return std::nullopt;
  return start.unit + read_ahead_units(made_before);
}

std::optional<std::pair<ToolReply, std::optional<CachedUnits>>> split_cached_answer(std::string_view bytes) {
  std::optional<std::string_view> reply_bytes = take_field(bytes);
  std::optional<std::string_view> unit_bytes = take_field(bytes);
  if (!reply_bytes || !unit_bytes || !bytes.empty()) return std::nullopt;
  std::optional<ToolReply> reply = decode_reply(*reply_bytes);
  if (!reply) return std::nullopt;
  std::optional<CachedUnits> units;
  if (!unit_bytes->empty()) {
    units = decode_units(*unit_bytes);
    if (!units) return std::nullopt;
  }
  return std::pair{std::move(*reply), std::move(units)};
}

std::variant<std::string, ToolReply> call_tool_cached(std::string_view name, const json::Value& arguments,
                                                      DocumentCache& cache, std::chrono::milliseconds time_limit) {
  if (name != "read_document") return call_tool_guarded(name, arguments, time_limit);
  const std::optional<std::string> path_text = arg_text(arguments, "path");
  Result<std::filesystem::path> path = path_text ? source_path(*path_text) : fail(std::string());
  const std::optional<FileStamp> stamp = path ? stamp_of(*path) : std::nullopt;
  if (!stamp) return call_tool_guarded(name, arguments, time_limit);

  std::size_t made_before = 0;
  if (DocumentCache::Entry* entry = cache.find(*path, *stamp)) {
    if (content_holds(*entry, *path)) {
      made_before = entry->content.units.size();
      try {
        CachedPages* pages = nullptr;
        std::optional<OpenedUnits> opened;
        ToolReply reply = read_document_in(
            entry->content.file, arguments,
            [&]() -> Result<OpenedUnits> {
              auto source = std::make_unique<CachedPages>(entry->content);
              pages = source.get();
              return OpenedUnits{std::move(source), entry->content.unit};
            },
            &opened);
        if (pages == nullptr || !pages->missed()) return reply;
      } catch (...) {
        // Answered by a child below, as if nothing were cached.
      }
    } else {
      cache.drop(*path);
    }
  }

  // Taken before the read, so that a file rewritten meanwhile fails the check.
  const bool was_racy = racy(*stamp);
  std::optional<std::uint32_t> checksum;
  if (was_racy) checksum = file_checksum(*path, kChecksumLimit);
  prepare_for_children();
  std::vector<std::function<std::string()>> readers{[&] { return read_document_for_cache(arguments, made_before); }};
  // A PDF's pages are made one at a time: a second reader makes, at the same
  // time, the ones after the first's that the next miss would have read.
  const std::size_t second_wanted = read_ahead_units(made_before + read_ahead_units(made_before));
  // The start is copied in: the reader runs after this statement's scope.
  if (const std::optional<std::size_t> further = second_reader_start(arguments, *path, made_before))
    readers.push_back([&, from = *further] { return read_further_for_cache(arguments, from, second_wanted); });
  std::vector<std::optional<std::string>> answers = run_in_children(readers, time_limit);
  if (!answers[0]) return fault();
  auto split = split_cached_answer(*answers[0]);
  if (!split) return fault();
  const bool cacheable = (!was_racy || checksum) && stamp_of(*path) == stamp;
  if (split->second && cacheable) cache.store(*path, *stamp, checksum, std::move(*split->second));
  if (answers.size() > 1 && answers[1] && cacheable) {
    if (std::optional<CachedUnits> further = decode_units(*answers[1]))
      cache.store(*path, *stamp, checksum, std::move(*further));
  }
  return std::move(split->first);
}

}  // namespace zqv::docs
