#pragma once
// The transfer thread behind the HTTP client: one curl multi handle driven
// by one thread, fed through a command queue. Readers live on Asio executors
// and meet the thread only through an Exchange.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/detail/chunk_queue.hpp"
#include "zqv-core/http/detail/doorbell.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/http/request.hpp"

namespace zqv::http::detail {

struct Head {
  int status = 0;
  Headers headers;
};

// One exchange as its reader sees it: the response head once, then the body.
class Exchange {
 public:
  Exchange(boost::asio::any_io_executor executor, std::size_t buffer_limit)
      : body(executor, buffer_limit), head_bell_(executor) {}

  ChunkQueue body;

  // The first call wins; the transfer thread reports the head or the failure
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
  std::string ca_file;  // empty: the system's roots
  // The client's cookie store (a CURLSH sharing cookie data), or none.
  std::shared_ptr<void> cookie_share;
  std::string ca_pem;   // roots in memory, in place of ca_file
  bool http1_only = false;
};

// A cookie store for the transfers of one client. All transfers run on the
// engine's one thread, so the share needs no locks.
std::shared_ptr<void> make_cookie_share();

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  static Result<std::shared_ptr<CurlEngine>> start();
  ~CurlEngine();

  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Starts a transfer; everything about it arrives through the exchange.
  void submit(const std::shared_ptr<Exchange>& exchange, TransferPlan plan);
  // Ends a transfer early; its reader (if still waiting) gets "cancelled".
  void cancel(const std::shared_ptr<Exchange>& exchange);
  // Stops the thread; unfinished exchanges fail as cancelled.
  void shutdown();

  struct State;

 private:
  CurlEngine();
  void resume(const std::shared_ptr<Exchange>& exchange);

  std::unique_ptr<State> state_;
};

}  // namespace zqv::http::detail
