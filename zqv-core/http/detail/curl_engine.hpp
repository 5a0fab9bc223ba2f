#pragma once
// The engine behind the HTTP client. A transfer runs on the io_context of
// the coroutine that asked for it, in that context's loop for this client
// (curl_loop.hpp); its reader meets it only through an Exchange.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/detail/chunk_queue.hpp"
#include "zqv-core/http/doorbell.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/http/request.hpp"

namespace zqv::http::detail {

class LoopLink;

struct Head {
  int status = 0;
  Headers headers;
  std::string peer_address;  // the IP address the connection went to
};

// One exchange as its reader sees it: the response head once, then the body.
class Exchange {
 public:
  // A reader takes at most about one read's worth (`read_size`, 0 for the
  // transport's own) at a time.
  Exchange(boost::asio::any_io_executor executor, std::size_t buffer_limit, std::size_t read_size = 0)
      : body(executor, buffer_limit, std::max(read_size, ChunkQueue::default_joined_limit)), head_bell_(executor) {}

  ChunkQueue body;
  // The loop running the transfer; set before it starts.
  std::shared_ptr<LoopLink> link;

  // The first call wins; the transfer reports the head or the failure
  // that came before it.
  void set_head(Result<Head> head);
  // Waits for the head; "cancelled" when the wait is cancelled.
  boost::asio::awaitable<Result<Head>> head();

 private:
  std::mutex mutex_;
  std::optional<Result<Head>> head_;
  Doorbell head_bell_;
};

// Everything one transfer needs, settled before it starts. Zero durations
// mean no limit.
struct TransferPlan {
  std::string method;
  std::string url;
  Headers headers;
  Body body;
  std::shared_ptr<UploadStream> upload;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds overall_timeout{0};
  std::chrono::milliseconds idle_timeout{0};
  AddressCheck address_check;
  bool fresh_connection = false;  // neither reuse a pooled connection nor pool this one
  std::string user_agent;
  bool use_system_proxy = true;
  std::optional<std::string> proxy;           // this request's own, in place of the above
  std::optional<std::string> pinned_address;  // where the connection goes, whatever the host
  std::string ca_file;                        // empty: the system's roots
  // The client's cookie store (a CURLSH sharing cookie data), or none.
  std::shared_ptr<void> cookie_share;
  std::string ca_pem;  // roots in memory, in place of ca_file
  bool http1_only = false;
  std::size_t read_size = 0;  // 0: curl's own
};

// A cookie store for the transfers of one client (a CURLSH sharing cookie
// data). Its loops may run on several threads, so the share locks.
std::shared_ptr<void> make_cookie_share();

// One client's loops, one per io_context its requests came from.
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  CurlEngine() = default;
  ~CurlEngine();

  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Starts a transfer on the loop of `executor`'s io_context; called on that
  // context's thread (by the coroutine that will await the exchange).
  // Everything about the transfer arrives through the exchange.
  void submit(const boost::asio::any_io_executor& executor, const std::shared_ptr<Exchange>& exchange,
              TransferPlan plan);
  // Ends a transfer early, from any thread; its reader (if still waiting)
  // gets "cancelled".
  void cancel(const std::shared_ptr<Exchange>& exchange);
  // Lets a transfer rest until woken (rest_transfer, curl_loop.hpp); on the
  // loop's thread, as the reader is, both take effect at once.
  void rest(const std::shared_ptr<Exchange>& exchange);
  void wake(const std::shared_ptr<Exchange>& exchange);
  // Closes every loop, from any thread: unfinished exchanges fail as
  // cancelled, and later submissions too.
  void shutdown();

 private:
  // The live loop on `io`, opened when there is none; null once shut down.
  Result<std::shared_ptr<LoopLink>> loop_on(boost::asio::io_context& io);

  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<LoopLink>> links_;
};

}  // namespace zqv::http::detail
