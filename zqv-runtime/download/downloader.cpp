#include "zqv-runtime/download/downloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/range.hpp"
#include "zqv-core/http/status_text.hpp"
#include "zqv-runtime/download/data_file.hpp"

namespace zqv::runtime::download {
namespace {

namespace asio = boost::asio;
using async::Task;
using Outcome = std::optional<DownloadFailure>;

constexpr std::uint64_t kWritebackStep = 8 << 20;
// Received bytes are written to the file in batches of about this much.
constexpr std::uint64_t kWriteBatch = 1 << 20;
// The most bytes a transfer takes from its connection at a time.
constexpr std::size_t kReadSize = 64 << 10;
// How long the digest waits for more bytes in place before it looks again.
constexpr std::chrono::milliseconds kFollowPause{10};

std::string bytes_text(std::uint64_t first, std::uint64_t end) {
  return std::to_string(first) + "-" + std::to_string(end - 1);
}

FileFailure file_failure(const Error& error) { return FileFailure{error.full_text()}; }

bool is_network(const Outcome& outcome) { return outcome && std::holds_alternative<NetworkFailure>(*outcome); }
bool is_cancelled(const Outcome& outcome) { return outcome && std::holds_alternative<DownloadCancelled>(*outcome); }

// What the chunk tasks of one run share.
struct Run {
  Run(DownloadContext context, DownloadJob job, async::CancelToken caller, ProgressSink sink, State record,
      std::vector<std::uint64_t> todo)
      : client(context.client),
        blocking(context.blocking),
        tuning(context.tuning),
        job(std::move(job)),
        caller(std::move(caller)),
        sink(std::move(sink)),
        record(std::move(record)),
        meter(this->job.resumed_bytes(&this->record)),
        digest(std::move(context.also_digest)),
        in_place(std::make_unique<std::atomic<std::uint64_t>[]>(this->job.chunk_count())),
        chunks(this->caller),
        ticker(this->caller),
        todo(std::move(todo)) {}

  http::Client& client;
  asio::thread_pool& blocking;
  DownloadTuning tuning;
  DownloadJob job;
  async::CancelToken caller;
  ProgressSink sink;

  std::mutex record_mutex;  // held across every change of `record` and its save
  State record;
  RateMeter meter;
  // The file's digest, carried on by follow_digest while chunks arrive and
  // finished by verify_and_finish; never touched by two threads at once.
  FileDigest digest;
  // Per chunk, the end of its bytes written so far in its current attempt
  // (the chunk's end once recorded done).
  std::unique_ptr<std::atomic<std::uint64_t>[]> in_place;
  // A failed attempt left bytes that a retry writes again: what the digest
  // followed may not be what the file ends up holding.
  std::atomic<bool> rewritten{false};
  async::CancelSource chunks;  // stops every chunk when one fails for good
  async::CancelSource ticker;

  std::vector<std::uint64_t> todo;
  std::atomic<std::size_t> next_todo{0};

  std::mutex failure_mutex;
  Outcome first_failure;  // in the order chunks finished; cancellations don't count

  void note_failure(DownloadFailure failure) {
    std::lock_guard lock(failure_mutex);
    if (!first_failure) first_failure = std::move(failure);
  }
};

// A chunk's bytes on their way into the data file: gathered into batches
// that the blocking pool writes, so the service thread only receives them.
// The stream's own buffer keeps the transfer going while a batch is written.
struct ChunkOutput {
  int fd = -1;
  std::uint64_t written_end = 0;     // the file holds the chunk's bytes up to here
  std::uint64_t writeback_from = 0;  // where the next early write-back starts
  std::vector<std::string> batch;
  std::uint64_t batch_bytes = 0;
};

Task<Result<void>> write_batch(Run& run, std::uint64_t i, ChunkOutput& out) {
  if (out.batch.empty()) co_return ok();
  const std::uint64_t offset = out.written_end;
  const std::uint64_t end = offset + out.batch_bytes;
  // Start writing back as the chunk arrives, so the flush at its end finds
  // little left to do and the disk works alongside the network.
  const bool write_back = end - out.writeback_from >= kWritebackStep;
  auto write = [fd = out.fd, pieces = std::move(out.batch), offset, from = out.writeback_from, end,
                write_back]() -> Result<void> {
    ZQV_CHECK(write_pieces_at(fd, pieces, offset));
    if (write_back)
      ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(end - from), SYNC_FILE_RANGE_WRITE);
    return ok();
  };
  out.batch.clear();
  out.batch_bytes = 0;
  auto written = co_await async::run_blocking(run.blocking, std::move(write));
  if (!written) co_return written;
  out.written_end = end;
  if (write_back) out.writeback_from = end;
  run.in_place[i].store(end, std::memory_order_release);
  co_return ok();
}

// One attempt at chunk i. Every byte received is added to `attempt_bytes`
// and to the meter, so a failed attempt can be taken back.
Task<Outcome> fetch_range(Run& run, std::uint64_t i, std::uint64_t& attempt_bytes) {
  const auto [first, end] = run.job.chunk_range(i);
  http::Request request;
  request.url = run.job.url;
  request.headers.set("Range", http::byte_range(first, end - 1));
  request.read_size = kReadSize;
  auto opened = co_await run.client.open(std::move(request));
  if (!opened) co_return NetworkFailure{opened.error().full_text()};
  http::ResponseStream stream = std::move(*opened);

  const int status = stream.status();
  if (status == 200) {
    // A server that ignores Range sends the whole file: usable only when the
    // whole file is this one chunk.
    if (run.job.chunk_count() > 1) co_return NoRangeSupport{};
  } else if (status < 200 || status > 299) {
    const std::string reason = http::reason_phrase(status);
    co_return NetworkFailure{"HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + " for bytes " +
                             bytes_text(first, end)};
  }

  const std::filesystem::path path = run.job.partial_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) co_return file_failure(fs::os_error("open", path, errno));
  fs::File file(fd, path);

  std::uint64_t received = first;
  ChunkOutput out{fd, first, first, {}, 0};
  run.in_place[i].store(first, std::memory_order_release);
  for (;;) {
    auto piece = co_await stream.next();
    if (!piece) co_return NetworkFailure{piece.error().full_text()};
    if (!*piece) break;
    std::string& bytes = **piece;
    if (bytes.size() > end - received)
      co_return NetworkFailure{"server sent more than bytes " + bytes_text(first, end)};
    received += bytes.size();
    attempt_bytes += bytes.size();
    run.meter.add(bytes.size());
    out.batch_bytes += bytes.size();
    out.batch.push_back(std::move(bytes));
    if (out.batch_bytes >= kWriteBatch) {
      if (auto written = co_await write_batch(run, i, out); !written) co_return file_failure(written.error());
    }
  }
  if (received != end)
    co_return NetworkFailure{"connection closed at byte " + std::to_string(received) + " of " + bytes_text(first, end)};
  if (auto written = co_await write_batch(run, i, out); !written) co_return file_failure(written.error());
  // Only bytes on the device may be recorded as done.
  // The flush waits for the disk: off the async threads, so other chunks go on.
  auto flush = [&file]() -> Result<void> {
    if (::fdatasync(file.fd()) != 0) return fail(fs::os_error("flush", file.path(), errno));
    return file.close();
  };
  if (auto flushed = co_await async::run_blocking(run.blocking, std::move(flush)); !flushed)
    co_return file_failure(flushed.error());
  co_return std::nullopt;
}

Task<Outcome> fetch_chunk_with_retries(Run& run, std::uint64_t i) {
  const async::CancelToken token = run.chunks.token();
  for (std::uint32_t attempt = 1;; ++attempt) {
    std::uint64_t attempt_bytes = 0;
    auto finished = co_await async::until_cancelled(token, fetch_range(run, i, attempt_bytes));
    Outcome outcome = finished ? std::move(*finished) : Outcome(DownloadCancelled{});
    if (!outcome) co_return std::nullopt;
    if (attempt_bytes > 0) run.rewritten.store(true);
    run.meter.take_back(attempt_bytes);
    if (!is_network(outcome) || attempt >= run.tuning.max_attempts) co_return outcome;
    const auto delay = run.tuning.retry_base_delay * (1u << std::min<std::uint32_t>(attempt, 20));
    if (!co_await async::until_cancelled(token, async::sleep_for(delay))) co_return DownloadCancelled{};
  }
}

Task<void> chunk_worker(Run& run) {
  for (;;) {
    if (run.chunks.is_cancelled()) co_return;
    const std::size_t k = run.next_todo.fetch_add(1);
    if (k >= run.todo.size()) co_return;
    const std::uint64_t i = run.todo[k];
    Outcome outcome = co_await fetch_chunk_with_retries(run, i);
    if (outcome) {
      if (!is_cancelled(outcome)) run.note_failure(std::move(*outcome));
      // The finished chunks stay recorded; the others stop now.
      run.chunks.cancel();
      co_return;
    }
    std::lock_guard lock(run.record_mutex);
    run.record.done.insert(i);
    // A record that couldn't be saved only costs a refetch after a restart,
    // so the other chunks go on; the run still reports it.
    if (auto saved = save_resume_state(run.record, run.job); !saved) run.note_failure(file_failure(saved.error()));
  }
}

Task<void> run_chunk_workers(Run& run) {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, chunk_worker(run), asio::deferred));
  std::vector<Op> workers;
  const std::uint64_t count = std::min<std::uint64_t>(std::max<std::uint64_t>(run.job.workers, 1), run.todo.size());
  for (std::uint64_t w = 0; w < count; ++w)
    workers.push_back(asio::co_spawn(executor, chunk_worker(run), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(workers))
                             .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  run.ticker.cancel();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

Task<void> progress_ticker(Run& run) {
  auto executor = co_await asio::this_coro::executor;
  const auto period = run.tuning.progress_interval;
  async::Interval interval(executor, period, async::Clock::now() + period);
  const async::CancelToken token = run.ticker.token();
  while (co_await async::until_cancelled(token, interval.tick())) {
    run.sink(Progress{Phase::downloading, run.meter.done(), run.job.size, run.meter.bytes_per_second()});
  }
}

// The end of the bytes in place from `from` on without a gap.
std::uint64_t in_place_end(const Run& run, std::uint64_t from) {
  std::uint64_t end = from;
  if (run.job.chunk == 0) return from;
  for (std::uint64_t c = from / run.job.chunk; c < run.job.chunk_count(); ++c) {
    end = std::max(end, run.in_place[c].load(std::memory_order_acquire));
    if (end < run.job.chunk_range(c).second) break;
  }
  return end;
}

// Digests the file in order as far as its bytes are in place while the
// chunks still arrive, so that little is left to read once they are all in.
// One blocking job goes on piece by piece for as long as it finds bytes in
// place, so the digest keeps the hash's pace instead of waiting for a round
// through the service thread per piece. Ends when the chunks are done (the
// final pass, which reports its progress, takes the rest), or when a retry
// makes what it read stale (verify_and_finish then starts the digest again).
Task<void> follow_digest(Run& run) {
  const int fd = ::open(run.job.partial_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) co_return;  // the final pass reads the whole file and reports
  const fs::File file(fd, run.job.partial_path());
  const async::CancelToken chunks_done = run.ticker.token();
  std::vector<char> buffer(kHashBuffer);
  // False when a read failed: the final pass reads on and reports it.
  const auto hash_in_place = [&run, &buffer, fd, chunks_done] {
    while (!chunks_done.is_cancelled() && !run.chunks.is_cancelled() && !run.rewritten.load()) {
      const std::uint64_t from = run.digest.hashed();
      const std::uint64_t until = std::min<std::uint64_t>(in_place_end(run, from), from + kHashBuffer);
      if (until == from) return true;
      const Result<std::size_t> got = read_at(fd, buffer.data(), until - from, from);
      if (!got || *got != until - from) return false;
      run.digest.add(std::string_view(buffer.data(), *got));
    }
    return true;
  };
  while (!chunks_done.is_cancelled() && !run.rewritten.load()) {
    auto step = hash_in_place;
    if (!co_await async::run_blocking(run.blocking, std::move(step))) co_return;
    auto pause = async::sleep_for(kFollowPause);
    if (!co_await async::until_cancelled(chunks_done, std::move(pause))) co_return;
  }
}

Task<void> fetch_missing_chunks(Run& run) {
  run.sink(Progress{Phase::downloading, run.meter.done(), run.job.size, 0});
  auto executor = co_await asio::this_coro::executor;
  auto [order, workers_error, ticker_error, digest_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, run_chunk_workers(run), asio::deferred),
                                                       asio::co_spawn(executor, progress_ticker(run), asio::deferred),
                                                       asio::co_spawn(executor, follow_digest(run), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  if (workers_error) std::rethrow_exception(workers_error);
  if (ticker_error) std::rethrow_exception(ticker_error);
  if (digest_error) std::rethrow_exception(digest_error);
}

Task<Outcome> verify_and_finish(Run& run) {
  const DownloadJob& job = run.job;
  if (run.rewritten.load()) run.digest.restart();
  auto hash = [&run, path = job.partial_path()] {
    return finish_file_digest(path, run.digest, run.job.size, run.caller, run.sink, run.tuning.progress_interval);
  };
  HashOutcome hashed = co_await async::run_blocking(run.blocking, std::move(hash));
  if (auto* failure = std::get_if<FileFailure>(&hashed)) co_return *failure;
  if (std::holds_alternative<DownloadCancelled>(hashed)) co_return DownloadCancelled{};
  const std::string& digest = std::get<std::string>(hashed);
  if (digest != job.sha256) {
    remove_partial_files(job);
    co_return ChecksumMismatch{job.sha256, digest};
  }
  std::error_code error;
  std::filesystem::rename(job.partial_path(), job.target, error);
  if (error) co_return FileFailure{"couldn't rename " + job.partial_path().string() + ": " + error.message()};
  std::filesystem::remove(job.partial_state_path(), error);
  run.sink(Progress{Phase::done, job.size, job.size, 0});
  co_return std::nullopt;
}

Task<Outcome> run_download(DownloadContext context, DownloadJob job, async::CancelToken token, ProgressSink sink) {
  std::error_code error;
  const std::filesystem::path folder = job.target.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) co_return FileFailure{"couldn't create " + folder.string() + ": " + error.message()};
  }

  std::optional<State> resumed = load_resume_state(job);
  if (!resumed) remove_partial_files(job);
  State record = resumed ? std::move(*resumed) : State{job.url, job.size, job.sha256, job.chunk, {}};

  const std::uint64_t on_disk = job.resumed_bytes(&record);
  auto free = free_disk_bytes(folder.empty() ? std::filesystem::path(".") : folder);
  if (!free) co_return file_failure(free.error());
  const std::uint64_t need = job.size - on_disk + context.tuning.free_space_margin;
  if (need > *free) co_return NotEnoughDiskSpace{need, *free};

  if (auto prepared = prepare_data_file(job.partial_path(), job.size); !prepared)
    co_return file_failure(prepared.error());

  std::vector<std::uint64_t> todo;
  for (std::uint64_t i = 0; i < job.chunk_count(); ++i) {
    if (record.done.contains(i)) continue;
    const auto [first, end] = job.chunk_range(i);
    // An empty file's only chunk has nothing to ask for.
    if (first == end) {
      record.done.insert(i);
      continue;
    }
    todo.push_back(i);
  }
  if (auto saved = save_resume_state(record, job); !saved) co_return file_failure(saved.error());

  Run run(context, std::move(job), std::move(token), std::move(sink), std::move(record), std::move(todo));
  for (std::uint64_t i = 0; i < run.job.chunk_count(); ++i) {
    const auto [first, end] = run.job.chunk_range(i);
    run.in_place[i].store(run.record.done.contains(i) ? end : first);
  }
  if (!run.todo.empty()) {
    co_await fetch_missing_chunks(run);
    if (run.caller.is_cancelled()) co_return DownloadCancelled{};
    if (run.first_failure) co_return std::move(run.first_failure);
  }
  if (run.caller.is_cancelled()) co_return DownloadCancelled{};
  co_return co_await verify_and_finish(run);
}

}  // namespace

Task<std::optional<DownloadFailure>> download_file(DownloadContext context, DownloadJob job, async::CancelToken token,
                                                   ProgressSink sink) {
  try {
    co_return co_await run_download(context, std::move(job), std::move(token), std::move(sink));
  } catch (const std::exception& e) {
    co_return FileFailure{std::string("download failed: ") + e.what()};
  }
}

Error download_error_into_error(const DownloadFailure& failure) {
  return download_failure_problem(failure).into_error();
}

}  // namespace zqv::runtime::download
