#pragma once
// The one HTTP client for every outbound request. A transfer runs on the
// io_context of the coroutine that awaits it, driven by that context's own
// thread, so a request costs no hop to another thread; one client may serve
// coroutines on several contexts. Cancelling the awaiting operation (a
// cancellation slot, or `||` from awaitable_operators) ends the transfer.
//
//   ZQV_TRY(auto client, http::Client::create(options));
//   auto reply = co_await client.fetch(request);    // the whole body
//   auto stream = co_await client.open(request);    // the body piece by piece

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/errors.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/http/request.hpp"

namespace zqv::http {

struct ClientOptions {
  std::string user_agent;  // empty: no User-Agent header
  Timeouts timeouts;       // defaults for every request; unset means no limit
  RedirectPolicy redirects = RedirectPolicy::none();
  AddressCheck address_check;
  bool use_system_proxy = true;  // false: never a proxy, whatever the environment says
  // A PEM file of the roots server certificates are checked against, in
  // place of the system's (tests with a CA of their own); empty: the system's.
  std::string ca_file;
  // Cookies that sites set are sent back on this client's later requests,
  // in memory only.
  bool cookie_jar = false;
  // The roots as PEM text in memory (a list built into the program), in
  // place of `ca_file` and the system's.
  std::string ca_pem;
  // HTTP/1.1 only: no HTTP/2 offered over TLS or asked for by upgrade.
  bool http1_only = false;
  // Unread response bytes kept per stream before the transfer pauses.
  std::size_t stream_buffer_bytes = 1 << 20;
  // The most bytes taken from a connection at a time, for requests that set
  // none of their own; 0 keeps the transport's 16 KiB.
  std::size_t read_size = 0;
};

// A response whose body is read as it arrives. Dropping it ends the transfer.
class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const;
  const Headers& headers() const;
  const std::string& url() const;  // after followed redirects
  // The IP address the response came from, as text without brackets: the
  // server's, or the proxy's when it came through one.
  const std::string& peer_address() const;

  // The body bytes that arrived since the last read, at least one; none at
  // its end. A failure or a cancelled wait ends the transfer.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();
  // Leaves the body unread until `deadline`, then reads what came by then:
  // true when next() would not wait (bytes came, the body ended or failed),
  // false when nothing came. Meanwhile the peer's bytes wait in the
  // system's buffers and wake nobody, so a reader that takes a body's
  // pieces only at times of its own reads each batch in one go. A cancelled
  // wait ends the transfer, as next()'s does. `timer` is the reader's, kept
  // from one wait to the next.
  boost::asio::awaitable<Result<bool>> rest_until(std::chrono::steady_clock::time_point deadline,
                                                  boost::asio::steady_timer& timer);
  // The rest of the body.
  boost::asio::awaitable<Result<std::string>> read_all();
  // The rest of the body when it holds at most `limit` bytes; none as soon
  // as more arrives (the transfer then ends, the rest unread).
  boost::asio::awaitable<Result<std::optional<std::string>>> read_within(std::size_t limit);

  struct State;

 private:
  friend class Client;
  explicit ResponseStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The client must outlive the requests it runs; a ResponseStream may
// outlive it (its transfer then fails as cancelled).
class Client {
 public:
  static Result<Client> create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  // Transfers still running fail as cancelled.
  ~Client();

  // Ends every transfer now (they fail as cancelled, streams already open
  // included) and fails every later one, without waiting for the client to
  // be dropped by whoever still holds it.
  void shutdown();

  // The whole response.
  boost::asio::awaitable<Result<Response>> fetch(Request request);
  // The response head, with the body to be read from the stream.
  boost::asio::awaitable<Result<ResponseStream>> open(Request request);

  struct State;

 private:
  explicit Client(std::unique_ptr<State> state);
  boost::asio::awaitable<Result<ResponseStream>> open_once(const Request& request, bool fresh_connection);

  std::unique_ptr<State> state_;
};

}  // namespace zqv::http
