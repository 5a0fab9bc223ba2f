#pragma once
// A file server on 127.0.0.1 that answers Range requests and, as its plan
// says request by request, misbehaves: ignores the range, sends too few or
// too many bytes, drops the connection mid-body, answers an error status or
// holds the answer back.

#include <boost/asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/http/doorbell.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::runtime::download::testing {

struct Fault {
  // altered_drop: like drop_after, but the bytes sent aren't the file's;
  // altered_head: the whole range, its first `bytes` bytes not the file's.
  enum class Kind { none, ignore_range, short_body, extra_bytes, drop_after, altered_drop, altered_head, status, hold };
  Kind kind = Kind::none;
  std::uint64_t bytes = 0;  // drop_after, altered_drop: bytes sent before the drop
  int status = 0;           // status: the answer
};

// Decides the fault of a request from its Range header ("" when absent) and
// how many requests for that same range came before it.
using FaultPlan = std::function<Fault(const std::string& range, int earlier)>;

class FaultyFileServer {
 public:
  // A held answer waits for `release` to ring.
  FaultyFileServer(std::string content, FaultPlan plan = {}, std::shared_ptr<http::detail::Doorbell> release = {})
      : content_(std::move(content)), plan_(std::move(plan)), release_(std::move(release)) {}

  http::Router router() {
    http::Router router;
    router.set_fallback([this](http::ServerRequest request) { return answer(std::move(request)); });
    return router;
  }

  // The Range headers received, in arrival order.
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }

 private:
  boost::asio::awaitable<http::ServerResponse> answer(http::ServerRequest request);

  std::string content_;
  FaultPlan plan_;
  std::shared_ptr<http::detail::Doorbell> release_;
  mutable std::mutex mutex_;
  std::vector<std::string> ranges_;
};

}  // namespace zqv::runtime::download::testing
