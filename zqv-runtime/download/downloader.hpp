#pragma once
// Brings one DownloadJob from its address to its target: the file is cut
// into chunks fetched several at a time with Range requests, each written
// at its own offset of the ".partial" data file and recorded in the resume
// record once flushed, so a later run fetches only what is missing; the
// whole file's SHA-256, taken in file order as far as the bytes are in place
// while the chunks still arrive, is then checked and a rename puts it in place.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/error.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/download/progress.hpp"

namespace zqv::http {
class Client;
}

namespace zqv::runtime::download {

// The timings of a run; the defaults are the product's, tests shorten them.
struct DownloadTuning {
  std::uint32_t max_attempts = 6;  // per chunk, the first included
  // The wait after the n-th failed attempt is this times 2^n: 1, 2, 4, 8, 16 s.
  std::chrono::milliseconds retry_base_delay{500};
  std::chrono::milliseconds progress_interval{250};
  std::uint64_t free_space_margin = 256ull << 20;  // kept free beyond the missing bytes
};

struct DownloadContext {
  http::Client& client;                // its timeouts, redirects and user agent apply
  boost::asio::thread_pool& blocking;  // for the final digest
  DownloadTuning tuning = {};
  // A second digest over the file, taken alongside its SHA-256; it holds
  // the whole file exactly when the download succeeds.
  DigestObserver also_digest = {};
};

// None: the target holds the verified file. On failure the finished chunks
// stay recorded for the next run, except after a checksum mismatch, which
// deletes the side files so the next run starts afresh. The caller must not
// run two downloads of one target at once.
async::Task<std::optional<DownloadFailure>> download_file(DownloadContext context, DownloadJob job,
                                                          async::CancelToken token, ProgressSink sink);

// The failure as an error carrying its Problem, for callers that return Results.
Error download_error_into_error(const DownloadFailure& failure);

}  // namespace zqv::runtime::download
